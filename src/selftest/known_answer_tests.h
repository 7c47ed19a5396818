// Known-answer tests of the token's algorithms. Each prints one line on
// standard output and returns 0 when the token reproduces the stored
// answers, or its own code (result_codes.h).
#pragma once

// SM2 decryption, encryption, verification and signing with supplied keys.
// 0; 0xE005.
int sm2Test();
// SM3 digest. 0; 0xE006.
int sm3Test();
// The token's symmetric algorithm 0x101 in ECB mode with a plain key.
// 0; 0xE007.
int sm4Test();
