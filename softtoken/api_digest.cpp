// SM3 digests, optionally started with the SM2 signer value Z.
#include <cstring>

#include "api_common.h"
#include "crypto/sm2.h"
#include "symmetric_objects.h"

using namespace softtoken;

SKF_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, unsigned char *pucID,
                                       ULONG ulIDLen, HANDLE *phHash) {
    return withDevice(__func__, hDev, nullptr, [&](const ConnectionPtr &connection) -> ULONG {
        // The out-pointer is checked before `checkLive`, so a null `phHash` reports
        // `SAR_INVALIDPARAMERR` whatever state the device is in.
        if (!phHash)
            return SAR_INVALIDPARAMERR;
        ULONG rv = checkLive(connection.get());
        if (rv != SAR_OK)
            return rv;
        // Only `SGD_SM3` is accepted. Any other algorithm ID gets "not supported yet" rather than
        // an invalid-parameter error.
        if (ulAlgID != SGD_SM3)
            return SAR_NOTSUPPORTYETERR;
        auto hash = std::make_shared<HashObject>(connection);
        if (sm3_init(&hash->ctx) != 1)
            return SAR_HASHERR;
        // A signer key with an ID starts the digest with Z (GM/T 0009);
        // otherwise it is plain SM3.
        if (pPubKey && pucID && ulIDLen > 0) {
            // The ID length is bounded only when Z is used. A null key, a null ID or a zero length
            // does not fail: the digest silently becomes plain SM3.
            if (ulIDLen > SM2_MAX_ID_LENGTH)
                return SAR_INVALIDPARAMERR;
            SM2_POINT point;
            // The blob's coordinate fields are 64 bytes wide, with the 256-bit value in the last
            // 32. So only bytes 32 to 63 of each field are copied into the point.
            std::memcpy(point.x, pPubKey->XCoordinate + 32, 32);
            std::memcpy(point.y, pPubKey->YCoordinate + 32, 32);
            uint8_t z[SM3_DIGEST_SIZE];
            // The 32-byte Z is the first input to the context, so every later `SKF_DigestUpdate`
            // hashes Z followed by the message.
            if (sm2_compute_z(z, &point, reinterpret_cast<const char *>(pucID), ulIDLen) != 1 ||
                sm3_update(&hash->ctx, z, sizeof z) != 1)
                return SAR_HASHERR;
        }
        // The object is marked active and given a handle only after every step has succeeded. On
        // any earlier error it is dropped and `*phHash` is left untouched.
        hash->active = true;
        *phHash = toHandle(HandleTable::instance().add(hash));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
    return withLiveObject<HashObject>(__func__, hHash, nullptr, [&](HashObject &hash, Connection &) -> ULONG {
        if (!pbData && ulDataLen > 0)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(hash.mutex);
        if (!hash.active)
            return SAR_NOTINITIALIZEERR;
        // A zero length skips `sm3_update`, so a null `pbData` with length 0 is an accepted no-op.
        if (ulDataLen > 0 && sm3_update(&hash.ctx, pbData, ulDataLen) != 1)
            return SAR_HASHERR;
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
    return withLiveObject<HashObject>(__func__, hHash, pulHashLen, [&](HashObject &hash, Connection &) -> ULONG {
        if (!pulHashLen)
            return SAR_INVALIDPARAMERR;
        std::lock_guard lock(hash.mutex);
        if (!hash.active)
            return SAR_NOTINITIALIZEERR;
        // The finishing work runs in the callback handed to `writeOutput`, together with the
        // caller's buffer, its length and the 32-byte digest size.
        return writeOutput(pHashData, pulHashLen, SM3_DIGEST_SIZE, [&](size_t *written) -> ULONG {
            // Cleared before `sm3_finish`, so even a failed finish ends the digest. Later Update
            // or Final calls return `SAR_NOTINITIALIZEERR` until a new `SKF_DigestInit`.
            hash.active = false;
            if (sm3_finish(&hash.ctx, pHashData) != 1)
                return SAR_HASHERR;
            *written = SM3_DIGEST_SIZE;
            return SAR_OK;
        });
    });
}
