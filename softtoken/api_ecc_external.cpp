// SM2 with keys the caller supplies: verification, encryption, decryption
// and signing.
#include <cstring>
#include <vector>

#include "api_common.h"
#include "blob_convert.h"

using namespace softtoken;

namespace {

ULONG deviceConnection(const std::shared_ptr<HandleObject> &object)
{
    if (!as<Connection>(object, ObjectKind::connection))
        return SAR_INVALIDHANDLEERR;
    Connection *c = nullptr;
    return liveConnection(object, &c);
}

ULONG verifyWith(const ECCPUBLICKEYBLOB *pub, const BYTE *data, ULONG len,
                 const ECCSIGNATUREBLOB *signature)
{
    if (!pub || !data || !signature)
        return SAR_INVALIDPARAMERR;
    if (len != 32)
        return SAR_INDATALENERR;
    SM2_KEY key;
    ULONG rv = publicKeyFromBlob(*pub, &key);
    if (rv != SAR_OK)
        return rv;
    SM2_SIGNATURE sig;
    if (!blobToSignature(*signature, &sig))
        return SAR_FAIL;
    return sm2_do_verify(&key, data, &sig) == 1 ? SAR_OK : SAR_FAIL;
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                                      ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ULONG rv = deviceConnection(object);
        if (rv != SAR_OK)
            return rv;
        return verifyWith(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                         BYTE *pbData, ULONG ulDataLen,
                                         PECCSIGNATUREBLOB pSignature)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ULONG rv = deviceConnection(object);
        if (rv != SAR_OK)
            return rv;
        return verifyWith(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                       BYTE *pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ULONG rv = deviceConnection(object);
        if (rv != SAR_OK)
            return rv;
        if (!pECCPriKeyBlob || !pbData || !pSignature)
            return SAR_INVALIDPARAMERR;
        if (ulDataLen != 32)
            return SAR_INDATALENERR;
        SM2_KEY key;
        rv = privateKeyFromBlob(*pECCPriKeyBlob, &key);
        if (rv != SAR_OK)
            return rv;
        SM2_SIGNATURE sig;
        if (sm2_do_sign(&key, pbData, &sig) != 1)
            return SAR_FAIL;
        ECCSIGNATUREBLOB blob;
        signatureToBlob(sig, &blob);
        std::memcpy(pSignature, &blob, sizeof blob);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                          BYTE *pbPlainText, ULONG ulPlainTextLen,
                                          PECCCIPHERBLOB pCipherText)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ULONG rv = deviceConnection(object);
        if (rv != SAR_OK)
            return rv;
        if (!pECCPubKeyBlob || !pbPlainText || !pCipherText)
            return SAR_INVALIDPARAMERR;
        if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxEccBuffer)
            return SAR_INDATALENERR;
        SM2_KEY key;
        rv = publicKeyFromBlob(*pECCPubKeyBlob, &key);
        if (rv != SAR_OK)
            return rv;
        SM2_CIPHERTEXT c;
        if (sm2_do_encrypt(&key, std::span<const uint8_t>(pbPlainText, ulPlainTextLen), &c) != 1)
            return SAR_FAIL;
        // The caller's record has room for the fixed part and
        // ulPlainTextLen cipher bytes.
        ciphertextToBlob(c, pCipherText);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                          PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                          ULONG *pulPlainTextLen)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), pulPlainTextLen, [&]() -> ULONG {
        ULONG rv = deviceConnection(object);
        if (rv != SAR_OK)
            return rv;
        if (!pECCPriKeyBlob || !pCipherText || !pulPlainTextLen)
            return SAR_INVALIDPARAMERR;
        const ULONG cipherLen = pCipherText->CipherLen;
        if (cipherLen == 0 || cipherLen > kMaxEccBuffer)
            return SAR_INDATALENERR;
        // The plaintext is as long as the cipher bytes: sized before decrypting.
        bool query = false;
        rv = checkOutputBuffer(pbPlainText, pulPlainTextLen, cipherLen, &query);
        if (rv != SAR_OK || query)
            return rv;
        SM2_KEY key;
        rv = privateKeyFromBlob(*pECCPriKeyBlob, &key);
        if (rv != SAR_OK)
            return rv;
        SM2_CIPHERTEXT c;
        if (!blobToCiphertext(*pCipherText, &c))
            return SAR_INDATAERR;
        std::vector<uint8_t> plain;
        if (sm2_do_decrypt(&key, &c, &plain) != 1)
            return SAR_INDATAERR;
        std::memcpy(pbPlainText, plain.data(), plain.size());
        *pulPlainTextLen = static_cast<ULONG>(plain.size());
        std::memset(plain.data(), 0, plain.size());
        return SAR_OK;
    });
}
