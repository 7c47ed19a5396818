// The SM2 key pairs of containers: generation, enveloped import, signing,
// public-key export, and session keys wrapped under SM2.
#include <cstring>
#include <vector>

#include "blob_convert.h"
#include "container_access.h"
#include "crypto/rand.h"
#include "crypto/sm4.h"
#include "symmetric_objects.h"

using namespace softtoken;

namespace {

using skf_records::kCipherBlobFixedSize;  // 164

ULONG storedPublicKey(Connection &c, const ContainerObject &container, bool signing, KeyPairRecord *out) {
    // The whole record, private key included, is copied into *out. SKF_ExportPublicKey wipes that
    // copy's private key bytes once it has what it needs.
    return readContainer(c, container, [&](const ContainerRecord &record) -> ULONG {
        const auto &key = signing ? record.signKey : record.encKey;
        if (!key)
            return SAR_KEYNOTFOUNTERR;
        *out = *key;
        return SAR_OK;
    });
}

ULONG storeKeyPair(Connection &c, const ContainerObject &container, bool signing, const KeyPairRecord &record) {
    // This replaces any pair already held in the chosen slot, and unlike certificate import it
    // makes no free-space check.
    return updateContainer(c, container, [&](TokenState &, ContainerRecord &stored, bool *commit) -> ULONG {
        (signing ? stored.signKey : stored.encKey) = record;
        *commit = true;
        return SAR_OK;
    });
}

// The symmetric key inside an SM2 ciphertext, decrypted with key.
ULONG unwrapSymmetricKey(const SM2_KEY &key, const ECCCIPHERBLOB &blob, uint8_t out[kSymmetricKeySize]) {
    // The ciphertext must carry exactly one symmetric key. The decrypted length is checked again,
    // and the temporary plaintext is zeroed once copied to out.
    if (blob.CipherLen != kSymmetricKeySize)
        return SAR_INDATALENERR;
    SM2_CIPHERTEXT c;
    if (!readCipherBlob(blob, &c))
        return SAR_INDATAERR;
    std::vector<uint8_t> plain;
    if (sm2_do_decrypt(&key, &c, &plain) != 1 || plain.size() != kSymmetricKeySize)
        return SAR_INDATAERR;
    std::memcpy(out, plain.data(), kSymmetricKeySize);
    std::memset(plain.data(), 0, plain.size());
    return SAR_OK;
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob) {
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pBlob)
            return SAR_INVALIDPARAMERR;
        // Only SGD_SM2_1 is generated; any other algorithm id is refused before login is checked.
        if (ulAlgId != SGD_SM2_1)
            return SAR_NOTSUPPORTYETERR;
        ULONG rv = requireUser(c);
        if (rv != SAR_OK)
            return rv;
        SM2_KEY key;
        if (sm2_key_generate(&key) != 1)
            return SAR_FAIL;
        KeyPairRecord record = keyPairRecordOf(key);
        // A generated pair always goes to the signing slot. SKF_ImportECCKeyPair is the path that
        // fills the encryption slot.
        rv = storeKeyPair(c, container, true, record);
        // The public blob is written only when the store succeeds, but the private key bytes in
        // record are wiped on both paths.
        if (rv == SAR_OK) {
            const ECCPUBLICKEYBLOB blob = keyPairToBlob(record);
            std::memcpy(pBlob, &blob, sizeof blob);
        }
        std::memset(record.privateKey.data(), 0, record.privateKey.size());
        return rv;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pEnvelopedKeyBlob)
            return SAR_INVALIDPARAMERR;
        const ENVELOPEDKEYBLOB &env = *pEnvelopedKeyBlob;
        // The envelope is checked in this order: version, bit length, symmetric algorithm, then
        // login. A bad envelope is therefore refused without needing the PIN.
        if (env.Version != 1 || env.ulBits != skf_records::kSm2BitLen)
            return SAR_INVALIDPARAMERR;
        if (env.ulSymmAlgID != SGD_SMS4_ECB)
            return SAR_NOTSUPPORTYETERR;
        ULONG rv = requireUser(c);
        if (rv != SAR_OK)
            return rv;
        SM2_POINT claimed;
        // The claimed public key is parsed before any decryption; it is compared with the
        // decrypted key further down.
        if (!skf_records::blobToPoint(env.PubKey, &claimed))
            return SAR_INVALIDPARAMERR;

        // The symmetric key was wrapped for the container's signing key.
        auto signingKey = c.store().key(container.name(), true, &rv);
        if (!signingKey)
            return rv;
        uint8_t symmetricKey[kSymmetricKeySize];
        rv = unwrapSymmetricKey(*signingKey, env.ECCCipherBlob, symmetricKey);
        if (rv != SAR_OK)
            return rv;
        // The private key field is SM4-ECB under that key; the 32-byte key
        // sits in the field's second half.
        uint8_t field[64];
        // The symmetric key is zeroed straight after this call, whether decryption worked or not.
        int ok = sm4_ecb_decrypt(symmetricKey, env.cbEncryptedPriKey, sizeof field, field);
        std::memset(symmetricKey, 0, sizeof symmetricKey);
        SM2_KEY imported;
        // ok folds the decryption result and the private key check into one flag. The 64-byte
        // field is wiped before either failure is reported.
        ok = ok == 1 && sm2_key_set_private_key(&imported, field + 32) == 1;
        std::memset(field, 0, sizeof field);
        if (!ok)
            return SAR_INDATAERR;
        // The public key derived from the decrypted private key must equal the one in the
        // envelope. A wrong wrapping key or damaged ciphertext therefore ends in SAR_INDATAERR,
        // and nothing is stored.
        if (std::memcmp(imported.public_key.x, claimed.x, 32) != 0 ||
            std::memcmp(imported.public_key.y, claimed.y, 32) != 0)
            return SAR_INDATAERR;
        KeyPairRecord record = keyPairRecordOf(imported);
        // The imported pair goes to the encryption slot, leaving the signing key that unwrapped it
        // in place.
        rv = storeKeyPair(c, container, false, record);
        std::memset(record.privateKey.data(), 0, record.privateKey.size());
        return rv;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                        PECCSIGNATUREBLOB pSignature) {
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pbData || !pSignature)
            return SAR_INVALIDPARAMERR;
        // Input must be exactly 32 bytes and is signed as given. Any other length gets
        // SAR_INDATALENERR.
        if (ulDataLen != 32)
            return SAR_INDATALENERR;
        ULONG rv = SAR_OK;
        // true asks for the signing key. On failure rv holds the reason, which is returned
        // unchanged.
        auto key = userPrivateKey(c, container, true, &rv);
        if (!key)
            return rv;
        return signToBlob(*key, pbData, pSignature);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen) {
    return withContainer(__func__, hContainer, pulBlobLen, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pulBlobLen)
            return SAR_INVALIDPARAMERR;
        KeyPairRecord record;
        // Any nonzero BOOL selects the signing key. The private key copy is wiped before rv is
        // even checked, so no path leaves it in record.
        ULONG rv = storedPublicKey(c, container, bSignFlag != FALSE, &record);
        std::memset(record.privateKey.data(), 0, record.privateKey.size());
        if (rv != SAR_OK)
            return rv;
        const ECCPUBLICKEYBLOB blob = keyPairToBlob(record);
        // The blob has a fixed size, so a null pbBlob reports sizeof blob. A shorter buffer gets
        // SAR_BUFFER_TOO_SMALL with that size.
        return copyOutput(pbBlob, pulBlobLen, &blob, sizeof blob);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pPubKey,
                                                PECCCIPHERBLOB pData, HANDLE *phSessionKey) {
    // The fresh key is wrapped under the caller's public key, not under a key of the container. No
    // login is checked here; the container only supplies the connection that the session key
    // object belongs to.
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &) -> ULONG {
        if (!pPubKey || !pData || !phSessionKey)
            return SAR_INVALIDPARAMERR;
        if (!isSupportedSymmetricAlgorithm(ulAlgId))
            return SAR_NOTSUPPORTYETERR;
        SM2_KEY wrapping;
        ULONG rv = publicKeyFromBlob(*pPubKey, &wrapping);
        if (rv != SAR_OK)
            return rv;
        uint8_t key[kSymmetricKeySize];
        // The raw key is zeroed on every path after use: here on encryption failure, and below
        // once the SessionKey holds it.
        if (rand_bytes(key, sizeof key) != 1)
            return SAR_GENRANDERR;
        SM2_CIPHERTEXT wrapped;
        int ok = sm2_do_encrypt(&wrapping, std::span<const uint8_t>(key, sizeof key), &wrapped);
        if (ok != 1) {
            std::memset(key, 0, sizeof key);
            return SAR_FAIL;
        }
        auto sessionKey = std::make_shared<SessionKey>(container.connection(), ulAlgId, key);
        std::memset(key, 0, sizeof key);
        // pData is written only after the session key object exists. A failure earlier leaves it
        // untouched.
        writeCipherBlob(wrapped, pData);
        *phSessionKey = toHandle(HandleTable::instance().add(sessionKey));
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE *pbWrapedData,
                                             ULONG ulWrapedLen, HANDLE *phKey) {
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pbWrapedData || !phKey)
            return SAR_INVALIDPARAMERR;
        if (!isSupportedSymmetricAlgorithm(ulAlgId))
            return SAR_NOTSUPPORTYETERR;
        // The fixed-size header must fit before CipherLen can be read from it.
        if (ulWrapedLen < kCipherBlobFixedSize)
            return SAR_INDATALENERR;
        ULONG cipherLen = 0;
        // CipherLen is read with memcpy from its offset in the caller's bytes, so the input buffer
        // needs no particular alignment.
        std::memcpy(&cipherLen, pbWrapedData + offsetof(ECCCIPHERBLOB, CipherLen), sizeof cipherLen);
        // The subtraction cannot wrap because ulWrapedLen was already checked to be at least the
        // fixed size. The bytes after the header must hold at least cipherLen bytes.
        if (cipherLen != kSymmetricKeySize || ulWrapedLen - kCipherBlobFixedSize < cipherLen)
            return SAR_INDATALENERR;
        ULONG rv = SAR_OK;
        // false selects the container's encryption key, the slot filled by SKF_ImportECCKeyPair.
        auto encryptionKey = userPrivateKey(c, container, false, &rv);
        if (!encryptionKey)
            return rv;
        // Only the header plus cipherLen bytes are copied; any trailing input beyond that is
        // ignored.
        std::vector<uint8_t> copy(pbWrapedData, pbWrapedData + kCipherBlobFixedSize + cipherLen);
        uint8_t key[kSymmetricKeySize];
        rv = unwrapSymmetricKey(*encryptionKey, *reinterpret_cast<const ECCCIPHERBLOB *>(copy.data()), key);
        if (rv != SAR_OK)
            return rv;
        auto sessionKey = std::make_shared<SessionKey>(container.connection(), ulAlgId, key);
        std::memset(key, 0, sizeof key);
        *phKey = toHandle(HandleTable::instance().add(sessionKey));
        return SAR_OK;
    });
}
