// Sign-then-verify test of the user container's own SM2 signing key over
// fresh random data, hashed with the signer's Z value.
#pragma once

// 0; 0xE008.
int conformanceTest();
