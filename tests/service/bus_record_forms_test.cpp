// The bus forms of the token records, read from and appended to real
// sd-bus messages that cross a socket pair.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_record_forms.h"
#include "loopback_bus.h"
#include "bus_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes seed, seed+1, ... wrapping at 256 (3 bytes from 0xFE give FE FF 00); different seeds keep
// each field distinguishable.
Bytes pattern(std::size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return bytes;
}

// A 64-byte field as the token fills it: 32 zero bytes, then the value.
Bytes rightAligned(uint8_t seed) {
    // The value occupies bytes 32 to 63 of the field.
    Bytes field(64, 0);
    const Bytes value = pattern(32, seed);
    std::memcpy(field.data() + 32, value.data(), value.size());
    return field;
}

Bytes toBytes(const BusBytes &bytes) { return Bytes(bytes.begin(), bytes.end()); }

// `size` bytes of `base` from `offset` hold `expected` followed by zeros.
::testing::AssertionResult fieldHolds(const uint8_t *base, std::size_t offset, std::size_t size,
                                      const Bytes &expected) {
    // expected is padded with zeros to size, so an empty expected means the whole range is zero.
    Bytes want = expected;
    want.resize(size, 0);
    const Bytes have(base + offset, base + offset + size);
    if (have == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "field at offset " << offset << " differs";
}

uint32_t u32At(const uint8_t *base, std::size_t offset) {
    uint32_t value = 0;
    // memcpy avoids an unaligned read; the value comes out in host byte order, as the record
    // stores it.
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

// Message builders, in the members' order; each returns the first failed
// sd-bus result or 0.
int appendArray(sd_bus_message *m, const Bytes &bytes) {
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

int appendAll(sd_bus_message *m, const char *contents, const std::vector<std::function<int(sd_bus_message *)>> &parts) {
    // Opens a struct with the given contents signature and runs each part only while nothing has
    // failed; the struct is closed only on success. Positive sd-bus results collapse to 0.
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, contents);
    for (const auto &part : parts) {
        if (r >= 0) {
            r = part(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : 0;
}

std::function<int(sd_bus_message *)> u32(uint32_t value) {
    // value is captured by copy, so the part stays valid after u32 returns.
    return [value](sd_bus_message *m) { return sd_bus_message_append_basic(m, 'u', &value); };
}

std::function<int(sd_bus_message *)> array(Bytes bytes) {
    // The bytes are copied into the part, so a temporary argument can be passed.
    return [bytes](sd_bus_message *m) { return appendArray(m, bytes); };
}

int addPublicKey(sd_bus_message *m, uint32_t bitLen, const Bytes &x, const Bytes &y) {
    // A public key record as (uayay): BitLen, X, Y.
    return appendAll(m, "uayay", {u32(bitLen), array(x), array(y)});
}

int addCipher(sd_bus_message *m, const Bytes &x, const Bytes &y, const Bytes &hash, uint32_t cipherLen,
              const Bytes &cipher) {
    // A cipher record as (ayayayuay); CipherLen is sent independently of the cipher array's
    // length, so the two can be made to disagree.
    return appendAll(m, "ayayayuay", {array(x), array(y), array(hash), u32(cipherLen), array(cipher)});
}

class BusRecordFormsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.ok()); }

    // A method call filled by `fill`, as the server receives it.
    BusMessagePtr incoming(const std::function<int(sd_bus_message *)> &fill) {
        // Builds a call, lets fill append to it, and delivers it across the socket pair, answering
        // the message as the server reads it; null on any failure.
        BusMessagePtr call = bus_.newCall();
        if (!call || fill(call.get()) < 0) {
            return nullptr;
        }
        return bus_.deliver(call.get());
    }

    LoopbackBus bus_;
};

// Coordinate, r and s arrays under the two rules.
struct FieldCase {
    // Lengths of the first and second arrays (x and y, or r and s).
    std::size_t first;
    std::size_t second;
    // The rule passed to check.
    BusFieldRule rule;
    int check;  // check(rule)
    int build;  // build(): only the 64-byte limit
};

// kExactly64 requires both arrays to be 64 bytes, while kUpTo64 allows 0 to 64; build applies only
// the 64-byte limit whatever the rule. So {32, 32, kExactly64} fails check yet builds, and {65,
// 64} fails both.
const FieldCase kFieldCases[] = {
    {64, 64, BusFieldRule::kExactly64, 0, 0},
    {32, 32, BusFieldRule::kExactly64, kBusBadParameters, 0},
    {64, 32, BusFieldRule::kExactly64, kBusBadParameters, 0},
    {32, 32, BusFieldRule::kUpTo64, 0, 0},
    {0, 0, BusFieldRule::kUpTo64, 0, 0},
    {0, 64, BusFieldRule::kExactly64, kBusBadParameters, 0},
    {65, 64, BusFieldRule::kUpTo64, kBusBadParameters, kBusBadParameters},
    {64, 65, BusFieldRule::kExactly64, kBusBadParameters, kBusBadParameters},
    {100, 0, BusFieldRule::kUpTo64, kBusBadParameters, kBusBadParameters},
};

// On success x starts at offset 4, just after BitLen, and y at 68, each padded with zeros at the
// end rather than right-aligned; a refused build leaves the record all zero.
TEST_F(BusRecordFormsTest, PublicKeyCoordinatesGoToTheStartOfTheirFields) {
    for (const FieldCase &c : kFieldCases) {
        SCOPED_TRACE(testing::Message() << "x " << c.first << " y " << c.second);
        const Bytes x = pattern(c.first, 0x10);
        const Bytes y = pattern(c.second, 0x80);
        auto call = incoming([&](sd_bus_message *m) { return addPublicKey(m, 256, x, y); });
        ASSERT_TRUE(call);
        EccPublicKeyForm form;
        ASSERT_EQ(readEccPublicKeyBlob(call.get(), &form), 0);  // no rule while reading
        EXPECT_EQ(form.bitLen, 256u);
        EXPECT_EQ(toBytes(form.x), x);
        EXPECT_EQ(toBytes(form.y), y);
        EXPECT_EQ(form.check(c.rule), c.check);

        ECCPUBLICKEYBLOB record;
        // Filled with 0xEE first, so zeros found afterwards prove that build wrote them.
        std::memset(&record, 0xEE, sizeof record);
        ASSERT_EQ(form.build(&record), c.build);
        const auto *base = reinterpret_cast<const uint8_t *>(&record);
        if (c.build == 0) {
            EXPECT_EQ(record.BitLen, 256u);
            EXPECT_TRUE(fieldHolds(base, 4, 64, x));
            EXPECT_TRUE(fieldHolds(base, 68, 64, y));
        } else {
            EXPECT_TRUE(fieldHolds(base, 0, sizeof record, {}));
        }
    }
}

TEST_F(BusRecordFormsTest, SignatureHalvesGoToTheStartOfTheirFields) {
    for (const FieldCase &c : kFieldCases) {
        SCOPED_TRACE(testing::Message() << "r " << c.first << " s " << c.second);
        const Bytes r = pattern(c.first, 0x20);
        const Bytes s = pattern(c.second, 0x90);
        // A signature record as (ayay): r, then s.
        auto call = incoming([&](sd_bus_message *m) { return appendAll(m, "ayay", {array(r), array(s)}); });
        ASSERT_TRUE(call);
        EccSignatureForm form;
        ASSERT_EQ(readEccSignatureBlob(call.get(), &form), 0);
        EXPECT_EQ(form.check(c.rule), c.check);

        ECCSIGNATUREBLOB record;
        std::memset(&record, 0xEE, sizeof record);
        ASSERT_EQ(form.build(&record), c.build);
        const auto *base = reinterpret_cast<const uint8_t *>(&record);
        if (c.build == 0) {
            // r occupies offsets 0 to 63 and s 64 to 127, each left-aligned.
            EXPECT_TRUE(fieldHolds(base, 0, 64, r));
            EXPECT_TRUE(fieldHolds(base, 64, 64, s));
        } else {
            EXPECT_TRUE(fieldHolds(base, 0, sizeof record, {}));
        }
    }
}

// Only a 64-byte key array passes; 32 and 63 are refused as well as 65.
TEST_F(BusRecordFormsTest, PrivateKeyMustBeSixtyFourBytes) {
    for (const std::size_t size : {0u, 1u, 32u, 63u, 64u, 65u}) {
        SCOPED_TRACE(size);
        const Bytes key = pattern(size, 0x40);
        // A private key record as (uay): BitLen 256, then the key bytes.
        auto call = incoming([&](sd_bus_message *m) { return appendAll(m, "uay", {u32(256), array(key)}); });
        ASSERT_TRUE(call);
        EccPrivateKeyForm form;
        ASSERT_EQ(readEccPrivateKeyBlob(call.get(), &form), 0);
        const int expected = size == 64 ? 0 : kBusBadParameters;
        EXPECT_EQ(form.check(), expected);
        EccPrivateKeyRecord record;
        EXPECT_EQ(form.build(&record), expected);
        // The record's blob is inspected whether or not build succeeded: a refused build leaves it
        // all zero.
        const auto *base = reinterpret_cast<const uint8_t *>(record.get());
        if (expected == 0) {
            EXPECT_EQ(record.get()->BitLen, 256u);
            // The key follows BitLen at offset 4.
            EXPECT_TRUE(fieldHolds(base, 4, 64, key));
        } else {
            EXPECT_TRUE(fieldHolds(base, 0, sizeof(ECCPRIVATEKEYBLOB), {}));
        }
    }
}

struct CipherCase {
    const char *name;
    std::size_t x;
    std::size_t y;
    std::size_t hash;
    uint32_t cipherLen;
    std::size_t cipher;
    int expected;
};

// X and Y must be exactly 64 bytes, the hash exactly 32, and CipherLen must equal the cipher
// array's length; so CipherLen 16 with 17 bytes is refused, and so is the same count with no
// bytes.
const CipherCase kCipherCases[] = {
    {"empty cipher", 64, 64, 32, 0, 0, 0},
    {"16 bytes", 64, 64, 32, 16, 16, 0},
    {"100 bytes", 64, 64, 32, 100, 100, 0},
    {"CipherLen below the array", 64, 64, 32, 16, 17, kBusBadParameters},
    {"CipherLen above the array", 64, 64, 32, 17, 16, kBusBadParameters},
    {"CipherLen without bytes", 64, 64, 32, 16, 0, kBusBadParameters},
    {"huge CipherLen", 64, 64, 32, 0xFFFFFFFFu, 1, kBusBadParameters},
    {"short X", 32, 64, 32, 0, 0, kBusBadParameters},
    {"long Y", 64, 65, 32, 0, 0, kBusBadParameters},
    {"empty X", 0, 64, 32, 0, 0, kBusBadParameters},
    {"short HASH", 64, 64, 31, 0, 0, kBusBadParameters},
    {"long HASH", 64, 64, 33, 0, 0, kBusBadParameters},
};

TEST_F(BusRecordFormsTest, CipherRecordIsBuiltOnlyWhenEveryLengthAgrees) {
    for (const CipherCase &c : kCipherCases) {
        SCOPED_TRACE(c.name);
        const Bytes x = pattern(c.x, 1), y = pattern(c.y, 2), hash = pattern(c.hash, 3), cipher = pattern(c.cipher, 4);
        auto call = incoming([&](sd_bus_message *m) { return addCipher(m, x, y, hash, c.cipherLen, cipher); });
        ASSERT_TRUE(call);
        EccCipherForm form;
        ASSERT_EQ(readEccCipherBlob(call.get(), &form), 0);
        // Reading keeps the CipherLen that was sent, even 0xFFFFFFFF; only check and build judge
        // it.
        EXPECT_EQ(form.cipherLen, c.cipherLen);
        EXPECT_EQ(form.check(), c.expected);

        EccCipherRecord record;
        ASSERT_EQ(form.build(&record), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(record.get(), nullptr);  // nothing allocated for a refused form
            continue;
        }
        // The layout is x at 0, y at 64, hash at 128, CipherLen at 160 and the cipher at 164, plus
        // one spare byte, so 16 cipher bytes give 181 bytes and an empty cipher gives 165.
        ASSERT_EQ(record.size(), 165 + c.cipherLen);
        const uint8_t *base = record.bytes();
        EXPECT_TRUE(fieldHolds(base, 0, 64, x));
        EXPECT_TRUE(fieldHolds(base, 64, 64, y));
        EXPECT_TRUE(fieldHolds(base, 128, 32, hash));
        EXPECT_EQ(u32At(base, 160), c.cipherLen);
        EXPECT_EQ(record.get()->CipherLen, c.cipherLen);
        EXPECT_TRUE(fieldHolds(base, 164, c.cipherLen + 1, cipher));  // the spare byte stays zero
    }
}

// ExtDecrypt takes its storage before it looks at the lengths; that
// storage follows the bytes received, never a CipherLen the client claims.
TEST_F(BusRecordFormsTest, StorageTakenBeforeTheRulesFollowsTheReceivedBytes) {
    // The claimed CipherLen 0xFFFFFFF0 stands against 3 bytes actually received.
    const Bytes field = pattern(64, 1), hash = pattern(32, 2), cipher = pattern(3, 3);
    auto call = incoming([&](sd_bus_message *m) { return addCipher(m, field, field, hash, 0xFFFFFFF0u, cipher); });
    ASSERT_TRUE(call);
    EccCipherForm form;
    ASSERT_EQ(readEccCipherBlob(call.get(), &form), 0);
    EccCipherRecord record;
    ASSERT_EQ(form.allocate(&record), 0);
    // The allocation is sized from the 3 bytes received, 165 + 3, not from the claimed length.
    EXPECT_EQ(record.size(), 165u + 3u);
    // fill then refuses, because the claimed length disagrees with the bytes.
    EXPECT_EQ(form.fill(&record), kBusBadParameters);

    // A well-formed cipher part does not go into storage too small for it.
    form.cipherLen = 3;
    // allocate(n) leaves room for n cipher bytes plus the spare one.
    ASSERT_EQ(record.allocate(1), 0);  // room for 2
    EXPECT_EQ(form.fill(&record), kBusBadParameters);
    // Allocating again from the form gives room for the 3 bytes, and fill succeeds.
    ASSERT_EQ(form.allocate(&record), 0);
    EXPECT_EQ(form.fill(&record), 0);
    // The 3 cipher bytes are followed by the zero spare byte.
    EXPECT_TRUE(fieldHolds(record.bytes(), 164, 4, cipher));
}

struct EnvelopeCase {
    const char *name;
    uint32_t version;
    uint32_t bits;
    std::size_t encryptedPriKey;
    std::size_t pubX;
    std::size_t pubY;
    std::size_t cipherX;
    std::size_t hash;
    uint32_t cipherLen;
    std::size_t cipher;
    int expected;
};

// The version must be 1 and bits 256; the encrypted private key may be 1 to 64 bytes; the public
// and cipher coordinates must be 64 bytes and the hash 32; CipherLen must match the cipher bytes.
const EnvelopeCase kEnvelopeCases[] = {
    {"valid", 1, 256, 64, 64, 64, 64, 32, 16, 16, 0},
    {"one-byte private key", 1, 256, 1, 64, 64, 64, 32, 16, 16, 0},
    {"empty cipher", 1, 256, 32, 64, 64, 64, 32, 0, 0, 0},
    {"version 2", 2, 256, 64, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"version 0", 0, 256, 64, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"ulBits 512", 1, 512, 64, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"ulBits 0", 1, 0, 64, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"empty private key", 1, 256, 0, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"65-byte private key", 1, 256, 65, 64, 64, 64, 32, 16, 16, kBusBadParameters},
    {"32-byte public X", 1, 256, 64, 32, 64, 64, 32, 16, 16, kBusBadParameters},
    {"65-byte public Y", 1, 256, 64, 64, 65, 64, 32, 16, 16, kBusBadParameters},
    {"short cipher X", 1, 256, 64, 64, 64, 63, 32, 16, 16, kBusBadParameters},
    {"long HASH", 1, 256, 64, 64, 64, 64, 33, 16, 16, kBusBadParameters},
    {"CipherLen 16, 17 bytes", 1, 256, 64, 64, 64, 64, 32, 16, 17, kBusBadParameters},
};

TEST_F(BusRecordFormsTest, EnvelopeRulesAndLayout) {
    constexpr uint32_t kSymmAlg = 0xDEADBEEF;  // carried, never checked
    constexpr uint32_t kPubBitLen = 12345;     // carried, never checked
    for (const EnvelopeCase &c : kEnvelopeCases) {
        SCOPED_TRACE(c.name);
        const Bytes enc = pattern(c.encryptedPriKey, 0x30), pubX = pattern(c.pubX, 0x50), pubY = pattern(c.pubY, 0x60),
                    cx = pattern(c.cipherX, 0x70), cy = pattern(64, 0x90), hash = pattern(c.hash, 0xA0),
                    cipher = pattern(c.cipher, 0xC0);
        auto call = incoming([&](sd_bus_message *m) {
            // The envelope as (uuuay(uayay)(ayayayuay)): version, symmetric algorithm, bits,
            // encrypted private key, then a nested public key record and cipher record.
            return appendAll(m, "uuuay(uayay)(ayayayuay)",
                             {u32(c.version), u32(kSymmAlg), u32(c.bits), array(enc),
                              [&](sd_bus_message *n) { return addPublicKey(n, kPubBitLen, pubX, pubY); },
                              [&](sd_bus_message *n) { return addCipher(n, cx, cy, hash, c.cipherLen, cipher); }});
        });
        ASSERT_TRUE(call);
        EnvelopedKeyForm form;
        ASSERT_EQ(readEnvelopedKeyBlob(call.get(), &form), 0);
        EXPECT_EQ(form.version, c.version);
        EXPECT_EQ(form.bits, c.bits);
        EXPECT_EQ(form.check(), c.expected);

        EnvelopedKeyRecord record;
        ASSERT_EQ(form.build(&record), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(record.get(), nullptr);
            continue;
        }
        // Offsets: version 0, algorithm 4, bits 8, encrypted key 12, public key BitLen 76, X 80, Y
        // 144, then the cipher record from 208 (hash at 336, CipherLen at 368, cipher at 372) plus
        // a spare byte; 16 cipher bytes give 389 bytes.
        ASSERT_EQ(record.size(), 373 + c.cipherLen);
        const uint8_t *base = record.bytes();
        EXPECT_EQ(u32At(base, 0), 1u);
        EXPECT_EQ(u32At(base, 4), kSymmAlg);
        EXPECT_EQ(u32At(base, 8), 256u);
        // The encrypted key is left-aligned in its 64-byte field; a one-byte key is followed by 63
        // zeros.
        EXPECT_TRUE(fieldHolds(base, 12, 64, enc));
        EXPECT_EQ(u32At(base, 76), kPubBitLen);
        EXPECT_TRUE(fieldHolds(base, 80, 64, pubX));
        EXPECT_TRUE(fieldHolds(base, 144, 64, pubY));
        EXPECT_TRUE(fieldHolds(base, 208, 64, cx));
        EXPECT_TRUE(fieldHolds(base, 272, 64, cy));
        EXPECT_TRUE(fieldHolds(base, 336, 32, hash));
        EXPECT_EQ(u32At(base, 368), c.cipherLen);
        EXPECT_TRUE(fieldHolds(base, 372, c.cipherLen + 1, cipher));
        // The struct view must agree with the byte offsets checked above.
        const ENVELOPEDKEYBLOB *blob = record.get();
        EXPECT_EQ(blob->ulSymmAlgID, kSymmAlg);
        EXPECT_EQ(blob->PubKey.BitLen, kPubBitLen);
        EXPECT_EQ(blob->ECCCipherBlob.CipherLen, c.cipherLen);
    }
}

struct BlockParamCase {
    std::size_t iv;
    uint32_t ivLen;
    int expected;
};

TEST_F(BusRecordFormsTest, BlockCipherParamIvMustMatchItsLengthAndFit) {
    // The IV array must have exactly IVLen bytes and at most 32 of them; 0 with 0 passes, 33 with
    // 33 does not.
    const BlockParamCase cases[] = {
        {16, 16, 0},
        {0, 0, 0},
        {32, 32, 0},
        {33, 33, kBusBadParameters},
        {16, 8, kBusBadParameters},
        {8, 16, kBusBadParameters},
        {0, 1, kBusBadParameters},
    };
    for (const BlockParamCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "iv " << c.iv << " IVLen " << c.ivLen);
        const Bytes iv = pattern(c.iv, 0x11);
        auto call = incoming([&](sd_bus_message *m) {
            // (ayuuu): IV, IVLen, PaddingType 1, FeedBitLen 7.
            return appendAll(m, "ayuuu", {array(iv), u32(c.ivLen), u32(1), u32(7)});
        });
        ASSERT_TRUE(call);
        BlockCipherParamForm form;
        ASSERT_EQ(readBlockCipherParam(call.get(), &form), 0);
        EXPECT_EQ(form.check(), c.expected);
        BLOCKCIPHERPARAM record;
        std::memset(&record, 0xEE, sizeof record);
        ASSERT_EQ(form.build(&record), c.expected);
        const auto *base = reinterpret_cast<const uint8_t *>(&record);
        if (c.expected != 0) {
            EXPECT_TRUE(fieldHolds(base, 0, sizeof record, {}));
            continue;
        }
        // The IV sits left-aligned in the 32-byte field, padded with zeros.
        EXPECT_TRUE(fieldHolds(base, 0, 32, iv));
        EXPECT_EQ(record.IVLen, c.ivLen);
        EXPECT_EQ(record.PaddingType, 1u);
        EXPECT_EQ(record.FeedBitLen, 7u);
    }
}

// Every reader fails, with the read's own negative error, on a message
// that does not carry its form where it stands.
TEST_F(BusRecordFormsTest, ReadersReportTheFailedRead) {
    using Reader = int (*)(sd_bus_message *);
    // The lambdas capture nothing, so each converts to the plain function pointer Reader.
    const struct {
        const char *name;
        Reader read;
    } readers[] = {
        {"public key",
         [](sd_bus_message *m) {
             EccPublicKeyForm f;
             return readEccPublicKeyBlob(m, &f);
         }},
        {"private key",
         [](sd_bus_message *m) {
             EccPrivateKeyForm f;
             return readEccPrivateKeyBlob(m, &f);
         }},
        {"cipher",
         [](sd_bus_message *m) {
             EccCipherForm f;
             return readEccCipherBlob(m, &f);
         }},
        {"signature",
         [](sd_bus_message *m) {
             EccSignatureForm f;
             return readEccSignatureBlob(m, &f);
         }},
        {"envelope",
         [](sd_bus_message *m) {
             EnvelopedKeyForm f;
             return readEnvelopedKeyBlob(m, &f);
         }},
        {"block-cipher parameters",
         [](sd_bus_message *m) {
             BlockCipherParamForm f;
             return readBlockCipherParam(m, &f);
         }},
        {"byte array",
         [](sd_bus_message *m) {
             BusBytes b;
             return readBusBytes(m, &b);
         }},
    };
    // None of these messages carries the struct a reader expects at its first argument.
    const struct {
        const char *name;
        std::function<int(sd_bus_message *)> fill;
    } messages[] = {
        {"no arguments", [](sd_bus_message *) { return 0; }},
        {"a number", [](sd_bus_message *m) { return sd_bus_message_append(m, "u", 7u); }},
        {"a struct of other members", [](sd_bus_message *m) { return sd_bus_message_append(m, "(us)", 7u, "x"); }},
    };
    for (const auto &message : messages) {
        for (const auto &reader : readers) {
            SCOPED_TRACE(testing::Message() << reader.name << " from " << message.name);
            auto call = incoming(message.fill);
            ASSERT_TRUE(call);
            const int r = reader.read(call.get());
            // Only a negative result is required; the exact code depends on what sd-bus meets.
            EXPECT_LT(r, 0);
        }
    }
    // A form whose nested struct is missing at the end of the message.
    auto call = incoming([](sd_bus_message *m) { return sd_bus_message_append(m, "u", 1u); });
    ASSERT_TRUE(call);
    EnvelopedKeyForm form;
    // Here the exact code sd-bus gave, -ENXIO, is passed through unchanged.
    EXPECT_EQ(readEnvelopedKeyBlob(call.get(), &form), -ENXIO);
}

// A form that breaks every rule, followed by an argument that cannot be
// read: the reader takes the form as it is, so what the handler meets first
// is the failed read (its parse failure), not the broken rules.
TEST_F(BusRecordFormsTest, RulesWaitUntilTheWholeArgumentListIsRead) {
    // One byte more than any 64-byte field allows.
    const Bytes tooLong = pattern(65, 1);
    auto call = incoming([&](sd_bus_message *m) {
        // A public key whose X is too long, then an envelope with version 2, bits 512, an empty
        // private key, an over-long public Y and a CipherLen that disagrees with its 17 bytes, and
        // finally a string where a number is read.
        int r = addPublicKey(m, 256, tooLong, {});
        if (r >= 0) {
            r = appendAll(m, "uuuay(uayay)(ayayayuay)",
                          {u32(2), u32(0), u32(512), array({}),
                           [&](sd_bus_message *n) { return addPublicKey(n, 0, {}, tooLong); },
                           [&](sd_bus_message *n) { return addCipher(n, {}, {}, {}, 16, pattern(17, 0)); }});
        }
        return r < 0 ? r : sd_bus_message_append(m, "s", "not a length");
    });
    ASSERT_TRUE(call);
    EccPublicKeyForm publicKey;
    EnvelopedKeyForm envelope;
    uint32_t length = 0;
    ASSERT_EQ(readEccPublicKeyBlob(call.get(), &publicKey), 0);
    ASSERT_EQ(readEnvelopedKeyBlob(call.get(), &envelope), 0);
    // Reading a u where an s stands fails, which is the failure a handler reports first.
    EXPECT_LT(sd_bus_message_read_basic(call.get(), 'u', &length), 0);
    // The rules, applied later, would have refused both forms.
    EXPECT_EQ(publicKey.check(BusFieldRule::kUpTo64), kBusBadParameters);
    EXPECT_EQ(envelope.check(), kBusBadParameters);
}

// Records the token filled go out whole and come back as the same records.
TEST_F(BusRecordFormsTest, AppendedRecordsReadBackUnchanged) {
    // Records as the token fills them, with each value right-aligned in its 64-byte field.
    ECCPUBLICKEYBLOB publicKey{};
    publicKey.BitLen = 256;
    std::memcpy(publicKey.XCoordinate, rightAligned(0x10).data(), 64);
    std::memcpy(publicKey.YCoordinate, rightAligned(0x50).data(), 64);
    ECCSIGNATUREBLOB signature{};
    std::memcpy(signature.r, rightAligned(0x20).data(), 64);
    std::memcpy(signature.s, rightAligned(0x60).data(), 64);
    // An exported session key: 181 bytes, 16 Cipher bytes.
    EccCipherRecord sessionKey;
    // allocate(16) gives 165 + 16 = 181 bytes.
    ASSERT_EQ(sessionKey.allocate(16), 0);
    ASSERT_EQ(sessionKey.size(), 181u);
    const Bytes wrapped = pattern(16, 0x77);
    // X, Y, hash, CipherLen and cipher written at offsets 0, 64, 128, 160 and 164.
    std::memcpy(sessionKey.bytes(), rightAligned(0x30).data(), 64);
    std::memcpy(sessionKey.bytes() + 64, rightAligned(0x40).data(), 64);
    std::memcpy(sessionKey.bytes() + 128, pattern(32, 0xA0).data(), 32);
    sessionKey.get()->CipherLen = 16;
    std::memcpy(sessionKey.bytes() + 164, wrapped.data(), wrapped.size());

    auto call = incoming([](sd_bus_message *) { return 0; });
    ASSERT_TRUE(call);
    sd_bus_message *raw = nullptr;
    // A reply to the incoming call, so that it can be delivered back across the pair.
    ASSERT_GE(sd_bus_message_new_method_return(call.get(), &raw), 0);
    BusMessagePtr reply(raw);
    ASSERT_EQ(appendEccPublicKeyBlob(reply.get(), &publicKey), 0);
    ASSERT_EQ(appendEccSignatureBlob(reply.get(), &signature), 0);
    ASSERT_EQ(appendEccCipherBlob(reply.get(), sessionKey.get(), sessionKey.size()), 0);
    // A trailing uint64 shows that each appender closed its struct, so later arguments follow in
    // place.
    ASSERT_GE(sd_bus_message_append(reply.get(), "t", uint64_t{42}), 0);
    // The second argument asks for the complete signature of the message.
    EXPECT_STREQ(sd_bus_message_get_signature(reply.get(), 1), "(uayay)(ayay)(ayayayuay)t");

    auto back = bus_.deliver(reply.get());
    ASSERT_TRUE(back);
    EccPublicKeyForm keyForm;
    EccSignatureForm signatureForm;
    EccCipherForm cipherForm;
    ASSERT_EQ(readEccPublicKeyBlob(back.get(), &keyForm), 0);
    ASSERT_EQ(readEccSignatureBlob(back.get(), &signatureForm), 0);
    ASSERT_EQ(readEccCipherBlob(back.get(), &cipherForm), 0);

    EXPECT_EQ(keyForm.check(BusFieldRule::kExactly64), 0);  // 64-byte arrays, zeros first
    EXPECT_EQ(toBytes(keyForm.x), rightAligned(0x10));
    ECCPUBLICKEYBLOB keyBack;
    ASSERT_EQ(keyForm.build(&keyBack), 0);
    // Right-aligned 64-byte arrays are copied back whole, so the rebuilt record matches the
    // original byte for byte.
    EXPECT_EQ(std::memcmp(&keyBack, &publicKey, sizeof publicKey), 0);

    EXPECT_EQ(signatureForm.check(BusFieldRule::kExactly64), 0);
    ECCSIGNATUREBLOB signatureBack;
    ASSERT_EQ(signatureForm.build(&signatureBack), 0);
    EXPECT_EQ(std::memcmp(&signatureBack, &signature, sizeof signature), 0);

    EXPECT_EQ(cipherForm.hash.size(), 32u);
    // Only the CipherLen bytes travel as the cipher array, not the spare byte.
    EXPECT_EQ(toBytes(cipherForm.cipher), wrapped);
    EccCipherRecord cipherBack;
    ASSERT_EQ(cipherForm.build(&cipherBack), 0);
    ASSERT_EQ(cipherBack.size(), sessionKey.size());
    // Both records end with a zero spare byte, so the whole 181 bytes compare equal.
    EXPECT_EQ(std::memcmp(cipherBack.bytes(), sessionKey.bytes(), sessionKey.size()), 0);
}

// A CipherLen that runs past the record's storage is never sent.
TEST_F(BusRecordFormsTest, CipherLenBeyondTheStorageIsNotAppended) {
    auto call = incoming([](sd_bus_message *) { return 0; });
    ASSERT_TRUE(call);
    EccCipherRecord record;
    // With the spare byte counted, CipherLen 17 still fits the storage and 18 does not.
    ASSERT_EQ(record.allocate(16), 0);  // room for 17 Cipher bytes
    const struct {
        uint32_t cipherLen;
        int expected;
    } cases[] = {{0, 0}, {17, 0}, {18, -EOVERFLOW}, {0xFFFFFFFFu, -EOVERFLOW}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cipherLen);
        sd_bus_message *raw = nullptr;
        ASSERT_GE(sd_bus_message_new_method_return(call.get(), &raw), 0);
        BusMessagePtr reply(raw);
        record.get()->CipherLen = c.cipherLen;
        // A refused record appends nothing, which the empty signature then shows.
        EXPECT_EQ(appendEccCipherBlob(reply.get(), record.get(), record.size()), c.expected);
        EXPECT_STREQ(sd_bus_message_get_signature(reply.get(), 1), c.expected == 0 ? "(ayayayuay)" : "");
    }
    sd_bus_message *raw = nullptr;
    ASSERT_GE(sd_bus_message_new_method_return(call.get(), &raw), 0);
    BusMessagePtr reply(raw);
    // A stated size of 100 is below the 164 bytes that come before Cipher, so the record is
    // refused with -EINVAL.
    EXPECT_EQ(appendEccCipherBlob(reply.get(), record.get(), 100), -EINVAL);
}

}  // namespace
