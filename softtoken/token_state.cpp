/*
 * Converts a TokenState to and from the byte form of the state file: magic and format version,
 * generation, name, serial, both PIN records, then files and containers as a count plus entries in
 * name order, and finally an SM3 digest of all bytes before it. serializeTokenState writes that
 * layout in one pass. parseTokenState checks the digest first and then reads the same fields in
 * the same order, bounding each length and count. It returns a state only when no body byte is
 * left over and holdsStateInvariants accepts the result.
 */
#include "token_state.h"

#include <cstring>

#include "byte_codec.h"
#include "crypto/sm3.h"
#include "state_invariants.h"

namespace softtoken {

namespace {

constexpr uint8_t kMagic[8] = {'E', 'S', '3', 'K', 'S', 'T', 'A', 'T'};
constexpr uint32_t kFormatVersion = 1;
// Caps on each file body or certificate and on each entry count, so a damaged length or count is
// refused rather than trusted.
constexpr size_t kMaxBlob = 1u << 20;
constexpr size_t kMaxCount = 4096;

// One presence byte, then only when present 96 bytes: private key, x and y, 32 each.
void writeKey(ByteWriter &w, const std::optional<KeyPairRecord> &key) {
    w.u8(key ? 1 : 0);
    if (!key)
        return;
    w.raw(key->privateKey.data(), 32);
    w.raw(key->x.data(), 32);
    w.raw(key->y.data(), 32);
}

bool readKey(ByteReader &r, std::optional<KeyPairRecord> *key) {
    uint8_t present = 0;
    // Presence bytes other than 0 or 1 are refused, so the flag has exactly one valid encoding.
    if (!r.u8(&present) || present > 1)
        return false;
    if (!present) {
        key->reset();
        return true;
    }
    KeyPairRecord k;
    if (!r.raw(k.privateKey.data(), 32) || !r.raw(k.x.data(), 32) || !r.raw(k.y.data(), 32))
        return false;
    *key = k;
    return true;
}

// Entries are written in the order of their names, each name once; a
// name that does not come after the one before it (a repeated one, which
// would silently replace an entry) marks a damaged file.
template <class Map>
bool follows(const Map &entries, const std::string &name) {
    // Map keys are sorted, so checking against the last key checks against all earlier ones; after
    // "b", both "a" and "b" fail and "c" passes.
    return entries.empty() || entries.rbegin()->first < name;
}

}  // namespace

uint32_t TokenState::usedSpace() const {
    uint64_t used = 0;
    for (const auto &entry : files)
        used += entry.second.data.size();
    for (const auto &entry : containers)
        used += entry.second.signCert.size() + entry.second.encCert.size();
    // Summed in 64 bits and clamped, so many large blobs cannot wrap around to a small total.
    return used > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(used);
}

uint32_t TokenState::freeSpace() const {
    uint32_t used = usedSpace();
    // For example, 300000 bytes used against 262144 gives 0, not a wrapped-around large number.
    return used >= kTotalSpace ? 0 : kTotalSpace - used;
}

std::vector<uint8_t> serializeTokenState(const TokenState &state) {
    ByteWriter w;
    w.raw(kMagic, sizeof kMagic);
    w.u32(kFormatVersion);
    w.u64(state.generation);
    w.str(state.name);
    w.str(state.serial);
    for (const auto &pin : state.pins) {
        w.u32(pin.maxRetries);
        w.u32(pin.remaining);
        w.u8(pin.isDefault ? 1 : 0);
        w.u32(pin.iterations);
        w.raw(pin.salt.data(), pin.salt.size());
        w.raw(pin.hash.data(), pin.hash.size());
    }
    w.u32(static_cast<uint32_t>(state.files.size()));
    for (const auto &[name, file] : state.files) {
        w.str(name);
        w.u32(file.readRights);
        w.u32(file.writeRights);
        w.bytes(file.data);
    }
    w.u32(static_cast<uint32_t>(state.containers.size()));
    for (const auto &[name, c] : state.containers) {
        w.str(name);
        writeKey(w, c.signKey);
        writeKey(w, c.encKey);
        w.bytes(c.signCert);
        w.bytes(c.encCert);
    }
    // The digest covers everything from the magic through the last container.
    uint8_t digest[SM3_DIGEST_SIZE];
    sm3_digest(w.buffer().data(), w.buffer().size(), digest);
    w.raw(digest, sizeof digest);
    return std::move(w.buffer());
}

bool parseTokenState(const std::vector<uint8_t> &bytes, TokenState *out) {
    // Anything shorter cannot hold even the magic, version and digest.
    if (bytes.size() < sizeof kMagic + 4 + SM3_DIGEST_SIZE)
        return false;
    size_t bodyLen = bytes.size() - SM3_DIGEST_SIZE;
    uint8_t digest[SM3_DIGEST_SIZE];
    // The digest is checked before any field is read, so a file that is torn or altered anywhere
    // fails here.
    sm3_digest(bytes.data(), bodyLen, digest);
    if (std::memcmp(digest, bytes.data() + bodyLen, SM3_DIGEST_SIZE) != 0)
        return false;

    // The reader stops at bodyLen, so digest bytes are never read as fields.
    ByteReader r(bytes.data(), bodyLen);
    uint8_t magic[sizeof kMagic];
    uint32_t version = 0;
    if (!r.raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !r.u32(&version) ||
        version != kFormatVersion)
        return false;

    TokenState s;
    if (!r.u64(&s.generation) || !r.str(&s.name, 1024) || !r.str(&s.serial, 64))
        return false;
    for (auto &pin : s.pins) {
        uint8_t isDefault = 0;
        if (!r.u32(&pin.maxRetries) || !r.u32(&pin.remaining) || !r.u8(&isDefault) || !r.u32(&pin.iterations) ||
            !r.raw(pin.salt.data(), pin.salt.size()) || !r.raw(pin.hash.data(), pin.hash.size()))
            return false;
        // Refuses a remaining count above maxRetries, zero iterations, or more than
        // kMaxPinIterations.
        if (isDefault > 1 || pin.remaining > pin.maxRetries || pin.iterations == 0 ||
            pin.iterations > kMaxPinIterations)
            return false;
        pin.isDefault = isDefault != 0;
    }
    uint32_t count = 0;
    if (!r.u32(&count) || count > kMaxCount)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        TokenFile file;
        if (!r.str(&name, kMaxFileNameLength) || !r.u32(&file.readRights) || !r.u32(&file.writeRights) ||
            !r.bytes(&file.data, kMaxBlob) || !follows(s.files, name))
            return false;
        // Hinting at end is exact, because follows has just shown the name sorts after every
        // existing key.
        s.files.emplace_hint(s.files.end(), std::move(name), std::move(file));
    }
    if (!r.u32(&count) || count > kMaxCount)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        ContainerRecord c;
        if (!r.str(&name, kMaxContainerNameLength) || !readKey(r, &c.signKey) || !readKey(r, &c.encKey) ||
            !r.bytes(&c.signCert, kMaxBlob) || !r.bytes(&c.encCert, kMaxBlob) || !follows(s.containers, name))
            return false;
        s.containers.emplace_hint(s.containers.end(), std::move(name), std::move(c));
    }
    // Bytes left between the last container and the digest mean damage; the state must also pass
    // holdsStateInvariants.
    if (r.remaining() != 0 || !holdsStateInvariants(s))
        return false;
    *out = std::move(s);
    return true;
}

}  // namespace softtoken
