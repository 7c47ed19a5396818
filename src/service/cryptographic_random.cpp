// GenRandom: random numbers from the token, served once the token's random
// numbers have passed the poker test.
#include <cerrno>
#include <cstdint>

#include "audit_log.h"
#include "bus_request.h"
#include "cryptographic_methods.h"
#include "secret_text.h"
#include "selftest/poker_test.h"
#include "selftest/result_codes.h"
#include "skf/skf_crypto.h"

namespace {

// Fewer bytes are never served.
constexpr uint32_t kMinRandomLength = 8;

// The most bytes one reply carries. sd-bus builds arrays of up to 64 MiB,
// but the bus daemon takes no message over 32 MiB (the system bus's
// max_message_size) and drops the connection that sends one, which would
// end the service; the reply's header and array length fit in the rest.
constexpr uint32_t kMaxRandomLength = 32U * 1024 * 1024 - 4096;

// Lengths with bit 2 set are refused: 8 to 11 are served, 12 to 15 not,
// 16 to 19 again, and so on. A length the bus cannot carry is refused too.
bool checkRandomLength(BusRequest &request, uint32_t length) {
    if ((length & 4U) != 0)
        return request.refuseArguments(4098);
    if (length > kMaxRandomLength)
        return request.refuseArguments(EMSGSIZE);
    return true;
}

// The poker test on a fresh sample, run a second time when the first run
// fails. Two failures take the module into YdrError and answer the test's
// code.
bool passPokerTest(BusRequest &request) {
    if (randomPokerTest() == kSelfTestPassed)
        return true;
    const int result = randomPokerTest();
    if (result == kSelfTestPassed)
        return true;
    ydr_auditf(kAuditCryptographic, "random poker test fail(%d)\n", result);
    setYdrStatus(request.context(), YdrError);
    request.context()->selfTestRequested.store(true);
    request.fail(result);
    return false;
}

}  // namespace

int genRandom(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t length = 0;
    if (!request.read("uu", &sid, &length))
        return request.result();
    if (length < kMinRandomLength || sid == 0)
        return request.fail(kBusBadParameters);
    if (!request.requireStatus() || !checkRandomLength(request, length) || !request.requireOwnSession(sid) ||
        !passPokerTest(request))
        return request.result();

    // The bytes may become key material: wiped once the reply is sent.
    const SecretText random = makeSecretText(length);
    if (!random)
        return request.fail(kBusOutOfMemory);
    auto *bytes = reinterpret_cast<uint8_t *>(random.get());
    if (const int r = skfGenRandom(bytes, length); r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "generate random number fail(%d)\n", r);
    return request.replyWith({kAuditCryptographic, "generate random number success\n"}, [&](sd_bus_message *reply) {
        return sd_bus_message_append_array(reply, 'y', bytes, length);
    });
}
