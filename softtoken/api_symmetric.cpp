// Symmetric keys and the operations on them: plain keys, block-cipher
// encryption and decryption, CBC-MACs, and closing handles.
#include <cstring>

#include "api_common.h"
#include "symmetric_objects.h"

using namespace softtoken;

namespace {

const BYTE kNoData[1] = {0};

// The IV a parameter block gives: 16 bytes, or none (all zero) for IVLen 0.
ULONG ivFromParam(const BLOCKCIPHERPARAM &param, uint8_t iv[kBlockSize])
{
    std::memset(iv, 0, kBlockSize);
    if (param.IVLen == kBlockSize)
        std::memcpy(iv, param.IV, kBlockSize);
    else if (param.IVLen != 0)
        return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

std::shared_ptr<SessionKey> liveKey(const std::shared_ptr<HandleObject> &object, ULONG *rv)
{
    auto key = as<SessionKey>(object, ObjectKind::sessionKey);
    if (!key) {
        *rv = SAR_INVALIDHANDLEERR;
        return nullptr;
    }
    Connection *c = nullptr;
    *rv = liveConnection(object, &c);
    return *rv == SAR_OK ? key : nullptr;
}

ULONG cipherInit(const std::shared_ptr<HandleObject> &object, const BLOCKCIPHERPARAM &param,
                 bool encrypt)
{
    ULONG rv = SAR_OK;
    auto key = liveKey(object, &rv);
    if (!key)
        return rv;
    ChainMode mode;
    if (!chainModeOf(key->algId(), &mode))
        return SAR_KEYUSAGEERR;
    if (param.PaddingType > 1)
        return SAR_INVALIDPARAMERR;
    uint8_t iv[kBlockSize] = {};
    if (mode == ChainMode::cbc) {
        rv = ivFromParam(param, iv);
        if (rv != SAR_OK)
            return rv;
    }
    std::unique_ptr<BlockEngine> engine;
    rv = makeBlockEngine(key->algId(), key->key(), encrypt, mode, iv,
                         key->connection()->control().sm1Mode(), &engine);
    if (rv != SAR_OK)
        return rv;
    std::lock_guard lock(key->mutex);
    (encrypt ? key->encryption : key->decryption)
        .start(std::move(engine), encrypt, param.PaddingType == 1);
    return SAR_OK;
}

ULONG cipherUpdate(const std::shared_ptr<HandleObject> &object, bool encrypt, const BYTE *in,
                   ULONG inLen, BYTE *out, ULONG *outLen)
{
    ULONG rv = SAR_OK;
    auto key = liveKey(object, &rv);
    if (!key)
        return rv;
    if ((!in && inLen > 0) || !outLen)
        return SAR_INVALIDPARAMERR;
    if (!in)
        in = kNoData;
    std::lock_guard lock(key->mutex);
    CipherStream &op = encrypt ? key->encryption : key->decryption;
    if (!op.active())
        return SAR_NOTINITIALIZEERR;
    bool query = false;
    rv = checkOutputBuffer(out, outLen, op.updateOutputLength(inLen), &query);
    if (rv != SAR_OK || query)
        return rv;
    size_t produced = 0;
    rv = op.update(in, inLen, out, &produced);
    if (rv == SAR_OK)
        *outLen = static_cast<ULONG>(produced);
    return rv;
}

ULONG cipherFinal(const std::shared_ptr<HandleObject> &object, bool encrypt, BYTE *out,
                  ULONG *outLen)
{
    ULONG rv = SAR_OK;
    auto key = liveKey(object, &rv);
    if (!key)
        return rv;
    if (!outLen)
        return SAR_INVALIDPARAMERR;
    std::lock_guard lock(key->mutex);
    CipherStream &op = encrypt ? key->encryption : key->decryption;
    if (!op.active())
        return SAR_NOTINITIALIZEERR;
    size_t needed = 0;
    rv = op.prepareFinal(&needed);
    if (rv != SAR_OK)
        return rv;
    bool query = false;
    rv = checkOutputBuffer(out, outLen, needed, &query);
    if (rv != SAR_OK || query)
        return rv;
    op.takeFinal(out);
    *outLen = static_cast<ULONG>(needed);
    return SAR_OK;
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey)
{
    auto object = HandleTable::instance().find(hDev);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        auto connection = as<Connection>(object, ObjectKind::connection);
        if (!connection)
            return SAR_INVALIDHANDLEERR;
        if (!pbKey || !phKey)
            return SAR_INVALIDPARAMERR;
        Connection *c = nullptr;
        ULONG rv = liveConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!isSupportedSymmetricAlgorithm(ulAlgID))
            return SAR_NOTSUPPORTYETERR;
        auto key = std::make_shared<SessionKey>(connection, ulAlgID, pbKey);
        *phKey = toHandle(HandleTable::instance().add(key));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), nullptr,
                   [&]() -> ULONG { return cipherInit(object, EncryptParam, true); });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                          BYTE *pbEncryptedData, ULONG *pulEncryptedLen)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), pulEncryptedLen, [&]() -> ULONG {
        return cipherUpdate(object, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData,
                                         ULONG *pulEncryptedDataLen)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), pulEncryptedDataLen, [&]() -> ULONG {
        return cipherFinal(object, true, pbEncryptedData, pulEncryptedDataLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), nullptr,
                   [&]() -> ULONG { return cipherInit(object, DecryptParam, false); });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                          BYTE *pbData, ULONG *pulDataLen)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), pulDataLen, [&]() -> ULONG {
        return cipherUpdate(object, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData,
                                         ULONG *pulDecryptedDataLen)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), pulDecryptedDataLen, [&]() -> ULONG {
        return cipherFinal(object, false, pbDecryptedData, pulDecryptedDataLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM *pMacParam, HANDLE *phMac)
{
    auto object = HandleTable::instance().find(hKey);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ULONG rv = SAR_OK;
        auto key = liveKey(object, &rv);
        if (!key)
            return rv;
        if (!pMacParam || !phMac)
            return SAR_INVALIDPARAMERR;
        if (pMacParam->PaddingType > 1)
            return SAR_INVALIDPARAMERR;
        uint8_t iv[kBlockSize];
        rv = ivFromParam(*pMacParam, iv);
        if (rv != SAR_OK)
            return rv;
        auto mac = std::make_shared<MacObject>(key->connection());
        rv = mac->stream.start(key->algId(), key->key(), iv, pMacParam->PaddingType == 1,
                               key->connection()->control().sm1Mode());
        if (rv != SAR_OK)
            return rv;
        *phMac = toHandle(HandleTable::instance().add(mac));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE *pbData, ULONG ulDataLen)
{
    auto object = HandleTable::instance().find(hMac);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        auto mac = as<MacObject>(object, ObjectKind::mac);
        if (!mac)
            return SAR_INVALIDHANDLEERR;
        Connection *c = nullptr;
        ULONG rv = liveConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pbData && ulDataLen > 0)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(mac->mutex);
        if (!mac->stream.active())
            return SAR_NOTINITIALIZEERR;
        return ulDataLen == 0 ? SAR_OK : mac->stream.update(pbData, ulDataLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE *pbMacData, ULONG *pulMacDataLen)
{
    auto object = HandleTable::instance().find(hMac);
    return guarded(__func__, controlFor(object), pulMacDataLen, [&]() -> ULONG {
        auto mac = as<MacObject>(object, ObjectKind::mac);
        if (!mac)
            return SAR_INVALIDHANDLEERR;
        Connection *c = nullptr;
        ULONG rv = liveConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pulMacDataLen)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(mac->mutex);
        if (!mac->stream.active())
            return SAR_NOTINITIALIZEERR;
        bool query = false;
        rv = checkOutputBuffer(pbMacData, pulMacDataLen, kBlockSize, &query);
        if (rv != SAR_OK || query)
            return rv;
        rv = mac->stream.finish(pbMacData);
        if (rv == SAR_OK)
            *pulMacDataLen = kBlockSize;
        return rv;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle)
{
    auto object = HandleTable::instance().find(hHandle);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        if (!object)
            return SAR_INVALIDHANDLEERR;
        switch (object->kind()) {
        case ObjectKind::sessionKey:
        case ObjectKind::hash:
        case ObjectKind::mac:
            return HandleTable::instance().remove(hHandle, object->kind()) ? SAR_OK
                                                                          : SAR_INVALIDHANDLEERR;
        default:
            return SAR_INVALIDHANDLEERR;
        }
    });
}
