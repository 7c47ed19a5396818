// Rules that every bus method follows, checked over the daemon's own method
// tables, so that each new method is covered as soon as it is in a table:
// a method with a minimum status is refused during a self-test with its
// refusal code and the AUTH record; a method that takes a session refuses
// another process's session and leaves that session's idle timer alone, and
// refuses a session id that names no session or a session that has ended.
// The members that take a handle answer those with 9 as well when the
// handle is a real one (not 0, which their argument rules refuse).
// Members whose own argument rules refuse zero-valued arguments ahead of
// those checks are either given arguments that pass their rules or listed
// with what they answer instead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus_service.h"
#include "daemon_test_util.h"
#include "zero_arguments.h"

namespace {

using namespace daemontest;
using bustest::BusClient;
using bustest::CallResult;

// ImportSessionKey's length rule: a wrapped key of 165 bytes with its
// length passes it.
int appendImportSessionKeyArguments(sd_bus_message *call, uint32_t sid) {
    const uint8_t wrapped[165] = {};
    int r = sd_bus_message_append(call, "uu", sid, 0u);
    if (r >= 0)
        r = sd_bus_message_append_array(call, 'y', wrapped, sizeof wrapped);
    return r < 0 ? r : sd_bus_message_append(call, "u", static_cast<uint32_t>(sizeof wrapped));
}

// Members whose zero-valued arguments break an argument rule of their own
// that comes before the status and caller checks. They are called with the
// smallest arguments that pass those rules instead, so that the checks
// below reach them like every other member.
struct PassingArguments {
    const char *member;
    int (*append)(sd_bus_message *call, uint32_t sid);
};
const PassingArguments kPassingArguments[] = {
    // A length of at least 8 with bit 2 clear; session id 0 is refused too,
    // but the session ids used here are never 0.
    {"GenRandom", [](sd_bus_message *call, uint32_t sid) { return sd_bus_message_append(call, "uu", sid, 8u); }},
    {"ImportSessionKey", appendImportSessionKeyArguments},
};

int appendArguments(sd_bus_message *call, const BusMethod &method, uint32_t sid) {
    for (const PassingArguments &passing : kPassingArguments) {
        if (std::strcmp(passing.member, method.member) == 0)
            return passing.append(call, sid);
    }
    return appendZeroArguments(call, method.in, method.takesSession ? sid : 0);
}

constexpr const char *kCryptographic = "/org/zantor/Corvane1/Cryptographic";

// A member that refuses zero-valued arguments with 4097 (no console line,
// no audit record) before the status check, the caller check, or both.
struct ZeroArgumentRefusal {
    const char *path;
    const char *member;
    bool beforeStatus;
    bool beforeCaller;
};
const ZeroArgumentRefusal kZeroArgumentRefusals[] = {
    // A zero session-key, digest or MAC handle; DecryptFinal checks the
    // status before its handle.
    {kCryptographic, "EncryptInit", true, true},   {kCryptographic, "EncryptUpdate", true, true},
    {kCryptographic, "EncryptFinal", true, true},  {kCryptographic, "DecryptInit", true, true},
    {kCryptographic, "DecryptUpdate", true, true}, {kCryptographic, "DecryptFinal", false, true},
    {kCryptographic, "DigestUpdate", true, true},  {kCryptographic, "DigestFinal", true, true},
    {kCryptographic, "MacInit", true, true},       {kCryptographic, "MacUpdate", true, true},
    {kCryptographic, "MacFinal", true, true},
};

const ZeroArgumentRefusal *zeroArgumentRefusal(const BusObjectEntry &object, const BusMethod &method) {
    for (const ZeroArgumentRefusal &refusal : kZeroArgumentRefusals) {
        if (std::strcmp(refusal.path, object.path) == 0 && std::strcmp(refusal.member, method.member) == 0)
            return &refusal;
    }
    return nullptr;
}

// Zero-valued arguments (or those of kPassingArguments), with `sid` as the
// session id of a method that takes one.
CallResult callWithZeroArguments(BusClient &client, const BusObjectEntry &object, const BusMethod &method,
                                 uint32_t sid) {
    bustest::MessagePtr call = client.newCall(object.path, object.interface, method.member);
    if (!call || appendArguments(call.get(), method, sid) < 0) {
        ADD_FAILURE() << "cannot build a call of " << method.member;
        return {};
    }
    return client.send(call.get());
}

// The members that take a handle after the session id ("ut...").
bool takesHandle(const BusMethod &method) { return method.takesSession && std::strncmp(method.in, "ut", 2) == 0; }

// A member that takes a handle, called with `handle` and zero-valued
// arguments after it (which pass the members' argument rules).
CallResult callWithHandle(BusClient &client, const BusObjectEntry &object, const BusMethod &method, uint32_t sid,
                          uint64_t handle) {
    bustest::MessagePtr call = client.newCall(object.path, object.interface, method.member);
    if (!call || sd_bus_message_append(call.get(), "ut", sid, handle) < 0 ||
        appendZeroArguments(call.get(), method.in + 2) < 0) {
        ADD_FAILURE() << "cannot build a call of " << method.member;
        return {};
    }
    return client.send(call.get());
}

// A digest handle obtained in session `sid` (0 when there is none).
uint64_t digestHandle(BusClient &client, uint32_t sid) {
    const CallResult digest = client.call(kCryptographic, "org.zantor.Corvane1.Cryptographic", "DigestInit",
                                          "uu(uayay)ayu", sid, 0u, 0u, 0u, 0u, 0u, 0u);
    uint64_t handle = 0;
    if (!digest.ok() || sd_bus_message_read(digest.reply.get(), "t", &handle) < 0)
        return 0;
    return handle;
}

// Members that look the session up themselves before the ownership check,
// and so answer 3 rather than 9 for a session id that names no session.
struct UnknownSessionCode {
    const char *path;
    const char *member;
    int code;
};
const UnknownSessionCode kUnknownSessionCodes[] = {
    {"/org/zantor/Corvane1/Manager", "Initialize", kBusNoSuchSession},
    {"/org/zantor/Corvane1/Manager", "ChangePIN", kBusNoSuchSession},
    {"/org/zantor/Corvane1/Manager", "UnlockUser", kBusNoSuchSession},
    {"/org/zantor/Corvane1/Manager", "ChangeSessionTimeout", kBusNoSuchSession},
};

int unknownSessionCode(const BusObjectEntry &object, const BusMethod &method) {
    for (const UnknownSessionCode &c : kUnknownSessionCodes) {
        if (std::strcmp(c.path, object.path) == 0 && std::strcmp(c.member, method.member) == 0)
            return c.code;
    }
    return kBusCallerRefused;
}

// Opens a session in the calling process, trying again while a periodic
// self-test refuses Open.
BusClient::OpenResult openSession(BusClient &client) {
    BusClient::OpenResult session;
    bustest::waitUntil(
        [&] {
            session = client.open();
            return session.call.ok() || session.call.code() != kBusStatusBelowInit;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    return session;
}

TEST(MethodTableTest, EveryGatedMethodIsRefusedDuringASelfTest) {
    CorvaneHarness::Options options;
    options.selfTestPeriodSeconds = 2;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);
    auto &client = harness->mainClient();
    // A session of the caller's own, for the methods that look it up first.
    const auto session = openSession(client);
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;

    harness->closeTokenGate();
    ASSERT_TRUE(harness->waitState(YdrSelftest));
    const std::string refusal = "[YDR:AUTH] ydr unavailable, status:0\n";
    for (const BusObjectEntry *object : busObjectTable()) {
        for (const BusMethod &method : object->methods) {
            if (method.status.minimum == YdrSelftest)
                continue;
            const ZeroArgumentRefusal *own = zeroArgumentRefusal(*object, method);
            const bool refusedFirst = own != nullptr && own->beforeStatus;
            const int before = harness->auditCount(refusal);
            expectError(callWithZeroArguments(client, *object, method, session.sid),
                        refusedFirst ? kBusBadParameters : method.status.refusalCode, method.member);
            EXPECT_EQ(harness->auditCount(refusal), before + (refusedFirst ? 0 : 1)) << method.member;
        }
    }
    harness->openTokenGate();
    EXPECT_TRUE(harness->waitState(YdrWork));
}

TEST(MethodTableTest, AnotherProcessesSessionIsRefusedAndKeepsItsTimer) {
    constexpr auto kTimeout = std::chrono::seconds(6);
    CorvaneHarness::Options options;
    options.sessionTimeoutSeconds = 6;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);
    auto &client = harness->mainClient();
    // A handle this process obtained in a session of its own, which it has
    // ended (one session at a time).
    const auto own = openSession(client);
    ASSERT_TRUE(own.call.ok()) << own.call.errorMessage;
    const uint64_t ownHandle = digestHandle(client, own.sid);
    ASSERT_NE(ownHandle, 0u);
    ASSERT_TRUE(client.close(own.sid).ok());

    // The other process's session, and a handle it obtained there.
    int handlePipe[2];
    ASSERT_EQ(pipe(handlePipe), 0);
    const auto opened = std::chrono::steady_clock::now();
    const std::string address = harness->busAddress();
    const int sid = bustest::runInChildProcess([&] {
        BusClient other(address);
        const auto session = other.open();
        const uint64_t handle = session.call.ok() ? digestHandle(other, session.sid) : 0;
        if (write(handlePipe[1], &handle, sizeof handle) != static_cast<ssize_t>(sizeof handle))
            return -1;
        return session.call.ok() ? static_cast<int>(session.sid) : -1;
    });
    uint64_t otherHandle = 0;
    const bool handleRead = read(handlePipe[0], &otherHandle, sizeof otherHandle) == sizeof otherHandle;
    close(handlePipe[0]);
    close(handlePipe[1]);
    ASSERT_GT(sid, 0);
    ASSERT_TRUE(handleRead && otherHandle != 0);
    const std::string freed = "[SESSION] freeSession: sid=" + std::to_string(sid) + "\n";

    // Half-way through the session's idle time, every method that takes a
    // session is called with it by this process.
    std::this_thread::sleep_until(opened + kTimeout / 2);
    for (const BusObjectEntry *object : busObjectTable()) {
        for (const BusMethod &method : object->methods) {
            if (!method.takesSession)
                continue;
            const ZeroArgumentRefusal *refusal = zeroArgumentRefusal(*object, method);
            expectError(callWithZeroArguments(client, *object, method, static_cast<uint32_t>(sid)),
                        refusal != nullptr && refusal->beforeCaller ? kBusBadParameters : kBusCallerRefused,
                        method.member);
            if (!takesHandle(method))
                continue;
            // Whose the handle is does not matter: the session is not the
            // caller's.
            for (const uint64_t handle : {ownHandle, otherHandle})
                expectError(callWithHandle(client, *object, method, static_cast<uint32_t>(sid), handle),
                            kBusCallerRefused, method.member);
        }
    }
    EXPECT_EQ(harness->stdoutCount(freed), 0) << "expired before the calls were made";
    // It still ends on the time-out of its opening (a re-armed timer would
    // keep it a whole time-out past the calls).
    const auto deadline = opened + kTimeout + std::chrono::milliseconds(2500);
    EXPECT_TRUE(harness->waitStdout(
        freed, 1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())));
}

// Every member that takes a session, called by its owner with `sid`, which
// names no session (the not-found line each time); the members that take a
// handle also with `handle`, one the caller obtained.
void expectNoSessionRefusals(CorvaneHarness &harness, BusClient &client, uint32_t sid, uint64_t handle) {
    const std::string notFound = "[SESSION] can't find seesion id: " + std::to_string(sid) + "\n";
    for (const BusObjectEntry *object : busObjectTable()) {
        for (const BusMethod &method : object->methods) {
            if (!method.takesSession)
                continue;
            const ZeroArgumentRefusal *own = zeroArgumentRefusal(*object, method);
            const bool refusedFirst = own != nullptr && own->beforeCaller;
            int before = harness.stdoutCount(notFound);
            expectError(callWithZeroArguments(client, *object, method, sid),
                        refusedFirst ? kBusBadParameters : unknownSessionCode(*object, method), method.member);
            if (!refusedFirst) {
                EXPECT_TRUE(harness.waitStdout(notFound, before + 1)) << method.member;
            }
            if (!takesHandle(method))
                continue;
            before = harness.stdoutCount(notFound);
            expectError(callWithHandle(client, *object, method, sid, handle), kBusCallerRefused, method.member);
            EXPECT_TRUE(harness.waitStdout(notFound, before + 1)) << method.member;
        }
    }
}

TEST(MethodTableTest, ASessionIdThatNamesNoSessionIsRefused) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    // A session of the caller's own is open, under another id, with a
    // handle of its own.
    const auto session = openSession(client);
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;
    const uint64_t handle = digestHandle(client, session.sid);
    ASSERT_NE(handle, 0u);
    expectNoSessionRefusals(*harness, client, session.sid + 100, handle);
    // That session once it has ended, with the handle it obtained.
    ASSERT_TRUE(client.close(session.sid).ok());
    expectNoSessionRefusals(*harness, client, session.sid, handle);
}

}  // namespace
