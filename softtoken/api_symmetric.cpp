// Symmetric keys and the operations on them: plain keys, block-cipher
// encryption and decryption, CBC-MACs, and closing handles.
#include <cstring>

#include "api_common.h"
#include "symmetric_objects.h"

using namespace softtoken;

namespace {

// Used as the input pointer when a caller passes null with zero length, so the stream always
// receives a non-null pointer.
const BYTE kNoData[1] = {0};

// The IV a parameter block gives: 16 bytes, or none (all zero) for IVLen 0.
ULONG ivFromParam(const BLOCKCIPHERPARAM &param, uint8_t iv[kBlockSize]) {
    // Zeroing first means IVLen 0 gives an all-zero IV. Any length other than 0 or 16, for example
    // 8, is SAR_INVALIDPARAMERR.
    std::memset(iv, 0, kBlockSize);
    if (param.IVLen == kBlockSize)
        std::memcpy(iv, param.IV, kBlockSize);
    else if (param.IVLen != 0)
        return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

// The entry of the calls on a key handle: body(SessionKey &, Connection &).
template <class F>
ULONG withKey(const char *function, HANDLE hKey, ULONG *lengthOut, F &&body) noexcept {
    // Hands lengthOut through to withLiveObject, which receives it only from the calls that write
    // output.
    return withLiveObject<SessionKey>(function, hKey, lengthOut, std::forward<F>(body));
}

// The encryption and decryption calls, which differ only in direction and name.
ULONG cipherInit(const char *function, HANDLE hKey, const BLOCKCIPHERPARAM &param, bool encrypt) {
    // The key's algorithm must have a chaining mode, so an SGD_SMS4_MAC key gets SAR_KEYUSAGEERR.
    // PaddingType may only be 0 or 1, and the IV is read only for CBC, so ECB ignores the IV
    // fields. The engine is built before the key's mutex is taken.
    return withKey(function, hKey, nullptr, [&](SessionKey &key, Connection &c) -> ULONG {
        ChainMode mode;
        if (!chainModeOf(key.algId(), &mode))
            return SAR_KEYUSAGEERR;
        if (param.PaddingType > 1)
            return SAR_INVALIDPARAMERR;
        uint8_t iv[kBlockSize] = {};
        if (mode == ChainMode::cbc) {
            ULONG rv = ivFromParam(param, iv);
            if (rv != SAR_OK)
                return rv;
        }
        std::unique_ptr<BlockEngine> engine;
        ULONG rv = makeBlockEngine(key.algId(), key.key(), encrypt, mode, iv, c.control().sm1Mode(), &engine);
        if (rv != SAR_OK)
            return rv;
        std::lock_guard lock(key.mutex);
        (encrypt ? key.encryption : key.decryption).start(std::move(engine), encrypt, param.PaddingType == 1);
        return SAR_OK;
    });
}

ULONG cipherUpdate(const char *function, HANDLE hKey, bool encrypt, const BYTE *in, ULONG inLen, BYTE *out,
                   ULONG *outLen) {
    // in may be null only with inLen 0, and outLen is required because the output size is reported
    // through it.
    return withKey(function, hKey, outLen, [&](SessionKey &key, Connection &) -> ULONG {
        if ((!in && inLen > 0) || !outLen)
            return SAR_INVALIDPARAMERR;
        if (!in)
            in = kNoData;
        std::lock_guard lock(key.mutex);
        CipherStream &op = encrypt ? key.encryption : key.decryption;
        if (!op.active())
            return SAR_NOTINITIALIZEERR;
        // The size comes from updateOutputLength before any work is done. For example, 5 bytes
        // held plus 20 new gives 16 when encrypting.
        return writeOutput(out, outLen, op.updateOutputLength(inLen),
                           [&](size_t *written) { return op.update(in, inLen, out, written); });
    });
}

// prepareFinal computes the last block once. takeFinal alone ends the operation, so a call that
// stops before it leaves the prepared result for the next call.
ULONG cipherFinal(const char *function, HANDLE hKey, bool encrypt, BYTE *out, ULONG *outLen) {
    return withKey(function, hKey, outLen, [&](SessionKey &key, Connection &) -> ULONG {
        if (!outLen)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(key.mutex);
        CipherStream &op = encrypt ? key.encryption : key.decryption;
        if (!op.active())
            return SAR_NOTINITIALIZEERR;
        size_t needed = 0;
        ULONG rv = op.prepareFinal(&needed);
        if (rv != SAR_OK)
            return rv;
        return writeOutput(out, outLen, needed, [&](size_t *written) -> ULONG {
            op.takeFinal(out);
            *written = needed;
            return SAR_OK;
        });
    });
}

}  // namespace

// The arguments, the connection's liveness and the algorithm are checked in that order. The
// SessionKey is bound to the connection and registered in the global HandleTable, whose handle is
// returned.
SKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        if (!pbKey || !phKey)
            return SAR_INVALIDPARAMERR;
        ULONG rv = checkLive(connection.get());
        if (rv != SAR_OK)
            return rv;
        if (!isSupportedSymmetricAlgorithm(ulAlgID))
            return SAR_NOTSUPPORTYETERR;
        auto key = std::make_shared<SessionKey>(connection, ulAlgID, pbKey);
        *phKey = toHandle(HandleTable::instance().add(key));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    return cipherInit(__func__, hKey, EncryptParam, true);
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,
                                          ULONG *pulEncryptedLen) {
    return cipherUpdate(__func__, hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
}

SKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen) {
    return cipherFinal(__func__, hKey, true, pbEncryptedData, pulEncryptedDataLen);
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return cipherInit(__func__, hKey, DecryptParam, false);
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData,
                                          ULONG *pulDataLen) {
    return cipherUpdate(__func__, hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
}

SKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen) {
    return cipherFinal(__func__, hKey, false, pbDecryptedData, pulDecryptedDataLen);
}

// Unlike cipherInit, the IV is always read from the parameters, and any supported algorithm is
// accepted. The MAC gets its own handle on the key's connection, separate from the key's handle.
SKF_EXPORT ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM *pMacParam, HANDLE *phMac) {
    return withKey(__func__, hKey, nullptr, [&](SessionKey &key, Connection &c) -> ULONG {
        if (!pMacParam || !phMac)
            return SAR_INVALIDPARAMERR;
        if (pMacParam->PaddingType > 1)
            return SAR_INVALIDPARAMERR;
        uint8_t iv[kBlockSize];
        ULONG rv = ivFromParam(*pMacParam, iv);
        if (rv != SAR_OK)
            return rv;
        auto mac = std::make_shared<MacObject>(key.connection());
        rv = mac->stream.start(key.algId(), key.key(), iv, pMacParam->PaddingType == 1, c.control().sm1Mode());
        if (rv != SAR_OK)
            return rv;
        *phMac = toHandle(HandleTable::instance().add(mac));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE *pbData, ULONG ulDataLen) {
    return withLiveObject<MacObject>(__func__, hMac, nullptr, [&](MacObject &mac, Connection &) -> ULONG {
        if (!pbData && ulDataLen > 0)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(mac.mutex);
        if (!mac.stream.active())
            return SAR_NOTINITIALIZEERR;
        // Zero-length data returns before reaching the stream, so a null pbData is accepted in
        // that case.
        return ulDataLen == 0 ? SAR_OK : mac.stream.update(pbData, ulDataLen);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE *pbMacData, ULONG *pulMacDataLen) {
    return withLiveObject<MacObject>(__func__, hMac, pulMacDataLen, [&](MacObject &mac, Connection &) -> ULONG {
        if (!pulMacDataLen)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(mac.mutex);
        if (!mac.stream.active())
            return SAR_NOTINITIALIZEERR;
        // The MAC is always kBlockSize (16) bytes. finish ends the MAC even when it fails.
        return writeOutput(pbMacData, pulMacDataLen, kBlockSize, [&](size_t *written) {
            *written = kBlockSize;
            return mac.stream.finish(pbMacData);
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
    // The object is looked up before guarded because controlFor needs it.
    auto object = HandleTable::instance().find(hHandle);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        if (!object)
            return SAR_INVALIDHANDLEERR;
        switch (object->kind()) {
        case ObjectKind::sessionKey:
        case ObjectKind::hash:
        case ObjectKind::mac:
            // Only session keys, hashes and MACs are closed here. Any other kind, such as a
            // connection or container, gets SAR_INVALIDHANDLEERR.
            return HandleTable::instance().remove(hHandle, object->kind()) ? SAR_OK : SAR_INVALIDHANDLEERR;
        default:
            return SAR_INVALIDHANDLEERR;
        }
    });
}
