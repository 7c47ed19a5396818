// Token cryptography: random numbers, SM2 with container keys and with keys
// the caller supplies, session keys, block ciphers, SM3 digests and MACs.
//
// Handle needs: an unset device handle, or unset container handles for a
// container operation, gives 7 without calling the token. A zero key, hash,
// MAC or close handle gives 1 without calling the token. Null required
// pointers give the operation's failure code without calling the token.
// Container selector: 0 administrator container, any other value user.
#pragma once

#include "skf/skf_result.h"

// Size of an ECCCIPHERBLOB as declared (one cipher byte); the cipher bytes
// run on past it, so a blob for n cipher bytes takes n + 165 bytes.
inline constexpr std::size_t kSkfCipherBlobHeaderSize = sizeof(ECCCIPHERBLOB);

// The blob held in a buffer filled by skfExtSM2Encrypt; null when empty.
ECCCIPHERBLOB *skfCipherBlob(SkfBytes &buffer);
const ECCCIPHERBLOB *skfCipherBlob(const SkfBytes &buffer);

// 0; 0x1000.
int skfGenRandom(uint8_t *buffer, ULONG length);

// New SM2 signing key pair (SGD_SM2_1) in the container. 0; 0x1000.
int skfGenSM2SignKeyPair(int selector, ECCPUBLICKEYBLOB *publicKey);

// Imports an enveloped SM2 encryption key pair. The blob's ECCCipherBlob
// may run past the declared record by its CipherLen - 1 bytes. 0; 0x1003.
int skfImportSM2KeyPair(int selector, const ENVELOPEDKEYBLOB *envelopedKey);

// Signs a digest with the container's signing key. 0; 0x1001.
int skfSM2SignData(int selector, const uint8_t *digest, ULONG length, ECCSIGNATUREBLOB *signature);

// Verifies with the container's current signing public key (exported again
// on every call). 0 valid; 1 invalid or failure.
int skfSM2VerifyData(int selector, const uint8_t *digest, ULONG length, const ECCSIGNATUREBLOB *signature);

// Generates a session key in the token and exports it wrapped under
// wrapKey. *cipher must have room for the wrapped key: 165 bytes plus the
// key length minus one (e.g. 180 for a 16-byte key). 0; 1.
int skfExportSessionKey(int selector, ULONG algId, const ECCPUBLICKEYBLOB *wrapKey, ECCCIPHERBLOB *cipher,
                        HANDLE *keyHandle);

// SM2 encryption with a supplied public key into a new blob of
// length + 165 bytes (read it with skfCipherBlob). 0; 1 (*cipher emptied).
int skfExtSM2Encrypt(const ECCPUBLICKEYBLOB *publicKey, const uint8_t *data, ULONG length, SkfBytes *cipher);

// SM2 decryption with a supplied private key. 0; 1.
int skfExtSM2Decrypt(const ECCPRIVATEKEYBLOB *privateKey, const ECCCIPHERBLOB *cipher, SkfBytes *plain);

// 0; 1.
int skfExtSM2Sign(const ECCPRIVATEKEYBLOB *privateKey, const uint8_t *digest, ULONG length,
                  ECCSIGNATUREBLOB *signature);
// 0 valid; 1.
int skfExtSM2Verify(const ECCPUBLICKEYBLOB *publicKey, const uint8_t *digest, ULONG length,
                    const ECCSIGNATUREBLOB *signature);

// Exports the container's signing (signFlag != 0) or encryption (0) public
// key blob. 0; 1.
int skfExportPublicKey(int selector, int signFlag, SkfBytes *blob);

// Imports a session key wrapped under the container's encryption key. 0; 1.
int skfImportSessionKey(int selector, ULONG algId, const uint8_t *wrappedKey, ULONG length, HANDLE *keyHandle);

// Block ciphers under a session key; *outLength is the output buffer's
// room on entry and the bytes written on return. 0; 1.
int skfEncryptInit(HANDLE keyHandle, BLOCKCIPHERPARAM param);
int skfEncryptUpdate(HANDLE keyHandle, const uint8_t *input, ULONG inputLength, uint8_t *output, ULONG *outLength);
int skfEncryptFinal(HANDLE keyHandle, uint8_t *output, ULONG *outLength);
int skfDecryptInit(HANDLE keyHandle, BLOCKCIPHERPARAM param);
int skfDecryptUpdate(HANDLE keyHandle, const uint8_t *input, ULONG inputLength, uint8_t *output, ULONG *outLength);
int skfDecryptFinal(HANDLE keyHandle, uint8_t *output, ULONG *outLength);

// SM3 (SGD_SM3). With a signer public key and ID the digest starts with
// the signer's SM2 Z value; with a null key it is plain SM3. 0; 1.
int skfSM3Init(const ECCPUBLICKEYBLOB *signer, const uint8_t *signerId, ULONG idLength, HANDLE *hashHandle);
int skfSM3Update(HANDLE hashHandle, const uint8_t *data, ULONG length);
// 0; 1 (*digest untouched when the size query fails or reports 0).
int skfSM3Final(HANDLE hashHandle, SkfBytes *digest);

// MAC under a session key. 0; 1.
int skfMacInit(HANDLE keyHandle, const BLOCKCIPHERPARAM *param, HANDLE *macHandle);
int skfMacUpdate(HANDLE macHandle, const uint8_t *data, ULONG length);
int skfMacFinal(HANDLE macHandle, SkfBytes *mac);

// Closes a key, hash or MAC handle. 0; 1.
int skfCloseHandle(HANDLE handle);

// Loads a plain 16-byte key for SGD_SM1_ECB. 0; 1.
int skfSetSymmKey(const uint8_t key[16], HANDLE *keyHandle);
