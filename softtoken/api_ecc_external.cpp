// SM2 with keys the caller supplies: verification, encryption, decryption
// and signing.
#include <cstring>
#include <vector>

#include "api_common.h"
#include "blob_convert.h"

using namespace softtoken;

namespace {

// The steps run in order: null checks, the exact 32-byte length, key parsing, signature
// conversion, then `sm2_do_verify`. Key errors keep the code `publicKeyFromBlob` returns. A
// signature that cannot be converted and one that does not verify both give `SAR_FAIL`.
ULONG verifyWith(const ECCPUBLICKEYBLOB *pub, const BYTE *data, ULONG len, const ECCSIGNATUREBLOB *signature) {
    if (!pub || !data || !signature)
        return SAR_INVALIDPARAMERR;
    // The data is verified as it stands, as a 32-byte digest. No hashing is done here, so a caller
    // with a message must first digest it, with Z, for example through `SKF_DigestInit` with a key
    // and ID.
    if (len != 32)
        return SAR_INDATALENERR;
    SM2_KEY key;
    ULONG rv = publicKeyFromBlob(*pub, &key);
    if (rv != SAR_OK)
        return rv;
    SM2_SIGNATURE sig;
    if (!skf_records::blobToSignature(*signature, &sig))
        return SAR_FAIL;
    return sm2_do_verify(&key, data, &sig) == 1 ? SAR_OK : SAR_FAIL;
}

// The two verification calls differ only in their names.
ULONG verifyCall(const char *function, DEVHANDLE hDev, const ECCPUBLICKEYBLOB *pub, const BYTE *data, ULONG len,
                 const ECCSIGNATUREBLOB *signature) {
    // No length pointer is passed to the wrapper, because verification writes nothing back to the
    // caller.
    return withLiveDevice(function, hDev, nullptr,
                          [&](Connection &) -> ULONG { return verifyWith(pub, data, len, signature); });
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                                      PECCSIGNATUREBLOB pSignature) {
    // Behaves exactly like `SKF_ExtECCVerify`; only the function name handed to the wrapper
    // differs.
    return verifyCall(__func__, hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                                         ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return verifyCall(__func__, hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob, BYTE *pbData, ULONG ulDataLen,
                                       PECCSIGNATUREBLOB pSignature) {
    return withLiveDevice(__func__, hDev, nullptr, [&](Connection &) -> ULONG {
        if (!pECCPriKeyBlob || !pbData || !pSignature)
            return SAR_INVALIDPARAMERR;
        // As with verification, the input must be exactly a 32-byte digest. Any other length,
        // including 0, is `SAR_INDATALENERR` and nothing is signed.
        if (ulDataLen != 32)
            return SAR_INDATALENERR;
        SM2_KEY key;
        ULONG rv = privateKeyFromBlob(*pECCPriKeyBlob, &key);
        if (rv != SAR_OK)
            return rv;
        // `signToBlob` fills the caller's signature record from the parsed key and the 32 bytes of
        // data.
        return signToBlob(key, pbData, pSignature);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                                          ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
    return withLiveDevice(__func__, hDev, nullptr, [&](Connection &) -> ULONG {
        if (!pECCPubKeyBlob || !pbPlainText || !pCipherText)
            return SAR_INVALIDPARAMERR;
        // The plaintext must be 1 to `kMaxEccBuffer` bytes. An empty plaintext is rejected before
        // the key is even parsed.
        if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxEccBuffer)
            return SAR_INDATALENERR;
        SM2_KEY key;
        ULONG rv = publicKeyFromBlob(*pECCPubKeyBlob, &key);
        if (rv != SAR_OK)
            return rv;
        SM2_CIPHERTEXT c;
        // The span covers exactly `ulPlainTextLen` bytes of the caller's buffer, so no terminator
        // is assumed.
        if (sm2_do_encrypt(&key, std::span<const uint8_t>(pbPlainText, ulPlainTextLen), &c) != 1)
            return SAR_FAIL;
        // The caller's record has room for the fixed part and
        // ulPlainTextLen cipher bytes.
        writeCipherBlob(c, pCipherText);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,
                                          BYTE *pbPlainText, ULONG *pulPlainTextLen) {
    return withLiveDevice(__func__, hDev, pulPlainTextLen, [&](Connection &) -> ULONG {
        if (!pECCPriKeyBlob || !pCipherText || !pulPlainTextLen)
            return SAR_INVALIDPARAMERR;
        // The length comes from the caller's own cipher record. It is bounded before it is used to
        // size the output, so a record claiming 0 bytes or more than `kMaxEccBuffer` fails early.
        const ULONG cipherLen = pCipherText->CipherLen;
        if (cipherLen == 0 || cipherLen > kMaxEccBuffer)
            return SAR_INDATALENERR;
        // The plaintext is as long as the cipher bytes: sized before decrypting.
        return writeOutput(pbPlainText, pulPlainTextLen, cipherLen, [&](size_t *written) -> ULONG {
            SM2_KEY key;
            // The private key is parsed inside the callback, after the output size has been handed
            // to `writeOutput`.
            ULONG rv = privateKeyFromBlob(*pECCPriKeyBlob, &key);
            if (rv != SAR_OK)
                return rv;
            SM2_CIPHERTEXT c;
            // Both a malformed cipher record and a failed decryption report `SAR_INDATAERR`. The
            // caller cannot tell a corrupt record from a wrong key.
            if (!readCipherBlob(*pCipherText, &c))
                return SAR_INDATAERR;
            std::vector<uint8_t> plain;
            if (sm2_do_decrypt(&key, &c, &plain) != 1)
                return SAR_INDATAERR;
            std::memcpy(pbPlainText, plain.data(), plain.size());
            *written = plain.size();
            // The temporary plaintext is zeroed before the vector frees it, so only the caller's
            // buffer keeps a copy.
            std::memset(plain.data(), 0, plain.size());
            return SAR_OK;
        });
    });
}
