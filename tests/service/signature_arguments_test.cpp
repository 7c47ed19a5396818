// The argument generator of the bus tests: whatever the signature, the
// values it makes form a message of exactly that signature that the bus
// takes, and one seed always makes the same message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus_service.h"
#include "loopback_bus.h"
#include "signature_arguments.h"

namespace {

// The message's contents as sd-bus prints them ("" on failure).
std::string dump(sd_bus_message *message) {
    // open_memstream collects the dump in a buffer it allocates itself; `text` and `size` are only
    // final after fclose, and the buffer must be freed even when the dump failed.
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr)
        return "";
    // Rewinding the whole message lets the dump start at the first argument even after the message
    // has been read.
    const bool dumped = sd_bus_message_rewind(message, 1) >= 0 && sd_bus_message_dump(message, stream, 0) >= 0;
    std::fclose(stream);
    // `size` does not count the terminating NUL that open_memstream adds.
    std::string out = dumped ? std::string(text, size) : "";
    std::free(text);
    return out;
}

// A sealed call whose arguments `values` made for `signature`, or null.
BusMessagePtr build(LoopbackBus &bus, const std::string &signature, ArgumentValues &values) {
    BusMessagePtr call = bus.newCall();
    // Null comes back when the call cannot be made, when any argument fails to append, or when
    // sealing fails, so callers test one pointer.
    if (!call || appendArguments(call.get(), signature.c_str(), values) < 0 ||
        sd_bus_message_seal(call.get(), 1, 0) < 0)
        return nullptr;
    return call;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    // The search restarts one character after each match, so overlapping matches are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(SignatureArgumentsTest, RandomValuesFitEverySignatureAndStayWithinTheBusLimits) {
    LoopbackBus bus;
    ASSERT_TRUE(bus.ok());
    RandomValues values(7);
    RandomValues signatures(8);
    std::vector<std::string> all;
    // Every method's input signature, then 300 random ones; each is built five times from one
    // shared source, so each round gets fresh values.
    for (const BusObjectEntry *object : busObjectTable()) {
        for (const BusMethod &method : object->methods) {
            all.push_back(method.in);
        }
    }
    for (int i = 0; i < 300; ++i) {
        all.push_back(signatures.signature(""));
    }
    for (const std::string &signature : all) {
        for (int round = 0; round < 5; ++round) {
            BusMessagePtr call = build(bus, signature, values);
            ASSERT_NE(call, nullptr) << signature;
            EXPECT_EQ(std::string(sd_bus_message_get_signature(call.get(), 1)), signature);
            // The source promises at most 2 descriptors per call, so the dump may name UNIX_FD at
            // most twice.
            EXPECT_LE(count(dump(call.get()), "UNIX_FD"), 2u) << signature;
        }
    }
}

TEST(SignatureArgumentsTest, OneSeedMakesTheSameCalls) {
    LoopbackBus bus;
    ASSERT_TRUE(bus.ok());
    // `first` and `second` share a seed and draw signatures and values in the same order, so their
    // messages must match. The fixed prefix has byte arrays, strings and a dictionary, so `other`
    // can differ even when the random signature is empty.
    RandomValues first(20240917);
    RandomValues second(20240917);
    RandomValues other(20240918);
    bool differs = false;
    for (int i = 0; i < 50; ++i) {
        const std::string signature = first.signature("");
        ASSERT_EQ(second.signature(""), signature);
        const std::string text = dump(build(bus, "u(uayay)ayusa{sv}" + signature, first).get());
        EXPECT_EQ(dump(build(bus, "u(uayay)ayusa{sv}" + signature, second).get()), text);
        differs = differs || dump(build(bus, "u(uayay)ayusa{sv}" + signature, other).get()) != text;
    }
    EXPECT_TRUE(differs);
}

TEST(SignatureArgumentsTest, ZeroValuesCarryOnlyTheSessionId) {
    LoopbackBus bus;
    ASSERT_TRUE(bus.ok());
    // Only the first top-level "u" takes 42; the "u" inside the structure must stay 0. `bits` and
    // `xSize` start at 1 so that zeros prove the reads wrote them.
    ZeroValues zero(42);
    BusMessagePtr call = build(bus, "u(uayay)tsa(uu)v", zero);
    ASSERT_NE(call, nullptr);
    ASSERT_GE(sd_bus_message_rewind(call.get(), 1), 0);
    uint32_t sid = 0;
    uint32_t bits = 1;
    const void *x = nullptr;
    size_t xSize = 1;
    ASSERT_GE(sd_bus_message_read(call.get(), "u", &sid), 0);
    ASSERT_GE(sd_bus_message_enter_container(call.get(), 'r', "uayay"), 0);
    ASSERT_GE(sd_bus_message_read(call.get(), "u", &bits), 0);
    ASSERT_GE(sd_bus_message_read_array(call.get(), 'y', &x, &xSize), 0);
    EXPECT_EQ(sid, 42u);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(xSize, 0u);
}

}  // namespace
