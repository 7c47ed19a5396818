#include "stress_worker.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "bus_client.h"
#include "bus_service.h"
#include "corvane_harness.h"
#include "signature_arguments.h"
#include "tlcp_bus_client.h"

namespace stresstest {
namespace {

using bustest::BusClient;
using bustest::CallResult;
using Clock = std::chrono::steady_clock;

// A call left unanswered this long counts as lost.
constexpr uint64_t kCallTimeoutUsec = 30'000'000;

// How long a worker waits for its turn to open a channel.
constexpr std::chrono::milliseconds kChannelTurnWait{1000};

// Members that may hold the bus thread for long, by design: SetDefaultDevice
// waits up to a second for the connection (and again to restore the token
// in use when that fails); GenRandom runs the poker test first (twice when
// the first run fails), SM2SignData and SM2Verify the sign-and-verify
// conformance test; TLCP.Create connects and runs the handshake inside the
// call, each under the TLCP time-out.
constexpr const char *kSlowMembers[] = {
    "org.zantor.Corvane1.SetDefaultDevice",
    "org.zantor.Corvane1.Cryptographic.GenRandom",
    "org.zantor.Corvane1.Cryptographic.SM2SignData",
    "org.zantor.Corvane1.Cryptographic.SM2Verify",
    "org.zantor.Corvane1.TLCP.Create",
};

// Members that are costly without holding the bus thread for long: called
// at a quarter of the others' rate, so that the load reaches the rest.
// CheckIntegrity reads and hashes the whole program.
constexpr const char *kCostlyMembers[] = {
    "org.zantor.Corvane1.CheckIntegrity",
};

constexpr const char *kOpen = "org.zantor.Corvane1.Session.Open";
constexpr const char *kClose = "org.zantor.Corvane1.Session.Close";
constexpr const char *kVerifyPin = "org.zantor.Corvane1.Session.VerifyPIN";
constexpr const char *kSetDefaultDevice = "org.zantor.Corvane1.SetDefaultDevice";
constexpr const char *kTlcpCreate = "org.zantor.Corvane1.TLCP.Create";
constexpr const char *kChangeSessionTimeout = "org.zantor.Corvane1.Manager.ChangeSessionTimeout";
constexpr const char *kTlcpClose = "org.zantor.Corvane1.TLCP.Close";
constexpr const char *kTlcpInterface = "org.zantor.Corvane1.TLCP";

// Host-name characters without '.' and '\\': a name built from them with an
// empty label ("a..b") or a label over 63 characters cannot be put into a
// DNS query, so the resolver fails it without sending anything.
constexpr const char *kHostCharacters = "abcdefghijklmnopqrstuvwxyz0123456789 -";

uint64_t splitMix(uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

// What a worker knows of the session it opened.
struct OwnSession {
    uint32_t sid = 0;
    std::vector<uint8_t> token;
    int role = RoleNone;
    std::vector<uint64_t> handles;
    unsigned calls = 0;
    // Calls after which the worker ends the session.
    unsigned life = 0;
    // Answers in a row to calls naming it that say it is unknown: it has
    // probably ended (time-out, token removal).
    unsigned refusals = 0;
};

// Random arguments aimed at the daemon: session ids of the worker's own,
// of other workers and made up; handles obtained and made up; and for the
// TLCP object only hosts and ports that stay on this machine.
class StressValues : public RandomValues {
public:
    StressValues(uint64_t seed, const WorkerSettings &settings, const OwnSession &own, const uint32_t &lastOwn)
        : RandomValues(seed), settings_(settings), own_(own), lastOwn_(lastOwn) {}

    void aim(const StressMember &member) {
        member_ = &member;
        tlcp_ = std::strcmp(member.object->interface, kTlcpInterface) == 0;
        usedSession_.reset();
    }
    // The session id given as the call's first argument, if any.
    std::optional<uint32_t> usedSession() const { return usedSession_; }

    uint64_t number(char type, ArgumentPlace place) override {
        // Asked first in every case, so that the base keeps its count of
        // the values handed out.
        const uint64_t random = RandomValues::number(type, place);
        if (place.topLevel && place.argument == 0 && type == 'u' && member_->method->takesSession) {
            usedSession_ = sessionId();
            return *usedSession_;
        }
        if (place.topLevel && type == 't')
            return handle();
        if (tlcp_ && type == 'u')
            return member_->name == kTlcpCreate ? port() : tlcpId();
        if (member_->name == kChangeSessionTimeout && place.topLevel && place.argument == 1)
            return timeoutSeconds();
        return random;
    }

    // Arrays and structures that replies carried (public keys, signatures,
    // cipher blobs, ciphertexts) come back as arguments now and then, so
    // that calls get past the checks of their forms to the token.
    int appendKnown(sd_bus_message *message, const std::string &type, ArgumentPlace) override {
        if (type.size() < 2 || known_.empty() || !oneIn(2))
            return 0;
        std::vector<const KnownValue *> matching;
        for (const KnownValue &value : known_) {
            if (value.type == type)
                matching.push_back(&value);
        }
        if (matching.empty())
            return 0;
        const KnownValue &value = *matching[pick(matching.size())];
        sd_bus_message *source = value.reply.get();
        int r = sd_bus_message_rewind(source, 1);
        for (std::size_t i = 0; r >= 0 && i < value.argument; ++i) {
            r = sd_bus_message_skip(source, nullptr) < 0 ? -1 : r;
        }
        if (r < 0)
            return 0;
        return sd_bus_message_copy(message, source, 0) < 0 ? -EINVAL : 1;
    }

    // Keeps the arrays and structures of a reply of `signature`.
    void remember(sd_bus_message *reply, const char *signature) {
        std::size_t argument = 0;
        for (std::size_t at = 0; signature[at] != '\0'; ++argument) {
            const std::size_t length = completeTypeLength(signature + at);
            if (length == 0)
                return;
            std::string type(signature + at, length);
            at += length;
            if (type.size() < 2 || (type == "ay" && !smallArray(reply, argument)))
                continue;
            KnownValue value{type, bustest::MessagePtr(sd_bus_message_ref(reply)), argument};
            if (known_.size() < kKnownValues)
                known_.push_back(std::move(value));
            else
                known_[pick(kKnownValues)] = std::move(value);
        }
    }

    std::string text(ArgumentPlace place) override {
        std::string random = RandomValues::text(place);
        // Every string the TLCP object receives is a host name.
        if (tlcp_)
            return host();
        if (member_->name == kSetDefaultDevice && oneIn(3))
            return bustest::kDefaultDevice;
        return random;
    }

private:
    uint32_t sessionId() {
        const StressBoard &board = *settings_.board;
        const std::size_t roll = pick(20);
        // Workers end their sessions themselves; a random Close of their
        // own would end most sessions after a few calls.
        const bool close = member_->name == kClose;
        if (own_.sid != 0 && ((roll < 11 && (!close || oneIn(8))) || (tlcp_ && roll < 16)))
            return own_.sid;
        if (roll < 15) {
            if (const uint32_t posted = board.sessions.pick(pick(kBoardRing)); posted != 0)
                return posted;
        }
        if (roll == 15)
            return 0;
        if (roll == 16 && lastOwn_ != 0)
            return lastOwn_;
        if (roll == 17)
            return board.highestSession.load() + 1 + static_cast<uint32_t>(pick(3));
        return static_cast<uint32_t>(anyNumber(32));
    }

    // A session time-out: the test's own or another of a few seconds. Never
    // 0, which by design ends every later session at once, nor a long one,
    // under which the sessions workers leave behind would hold the one
    // place of the table until their workers end: either would leave the
    // rest of the run without sessions.
    uint32_t timeoutSeconds() {
        return oneIn(2) ? settings_.sessionTimeoutSeconds : 1 + static_cast<uint32_t>(pick(3));
    }

    uint64_t handle() {
        const std::size_t roll = pick(10);
        if (roll < 5 && !own_.handles.empty())
            return own_.handles[pick(own_.handles.size())];
        if (roll < 7) {
            if (const uint64_t posted = settings_.board->handles.pick(pick(kBoardRing)); posted != 0)
                return posted;
        }
        return anyNumber(64);
    }

    // 127.0.0.1, localhost, or a name the resolver refuses without a query.
    std::string host() {
        switch (pick(8)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return "127.0.0.1";
        case 4:
        case 5:
            return "localhost";
        case 6:
            return word(pick(12), kHostCharacters) + ".." + word(pick(12), kHostCharacters);
        default:
            return word(64 + pick(64), kHostCharacters);
        }
    }

    // The TLCP server's port, one of the test's other loopback ports, or one
    // the daemon must refuse.
    uint32_t port() {
        static constexpr uint32_t kOutOfRange[] = {0, 65536, 70000, 0xffffffff};
        const std::size_t roll = pick(4);
        if (roll < 2 && settings_.tlcpServerPort != 0)
            return settings_.tlcpServerPort;
        if (roll == 2 && !settings_.loopbackPorts.empty())
            return settings_.loopbackPorts[pick(settings_.loopbackPorts.size())];
        return kOutOfRange[pick(std::size(kOutOfRange))];
    }

    uint32_t tlcpId() {
        switch (pick(4)) {
        case 0:
            return settings_.board->tlcpIds.pick(pick(kBoardRing));
        case 1:
            return settings_.board->highestTlcpId.load();
        case 2:
            return static_cast<uint32_t>(pick(4));
        default:
            return static_cast<uint32_t>(anyNumber(32));
        }
    }

    struct KnownValue {
        std::string type;
        bustest::MessagePtr reply;
        std::size_t argument = 0;
    };
    static constexpr std::size_t kKnownValues = 64;

    // The byte array that is argument `argument` of the reply is at most
    // 64 KiB (large random numbers are not worth keeping).
    static bool smallArray(sd_bus_message *reply, std::size_t argument) {
        int r = sd_bus_message_rewind(reply, 1);
        for (std::size_t i = 0; r >= 0 && i < argument; ++i) {
            r = sd_bus_message_skip(reply, nullptr);
        }
        const void *data = nullptr;
        size_t size = 0;
        return r >= 0 && sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size <= 65536;
    }

    const WorkerSettings &settings_;
    const OwnSession &own_;
    const uint32_t &lastOwn_;
    std::vector<KnownValue> known_;
    const StressMember *member_ = nullptr;
    bool tlcp_ = false;
    std::optional<uint32_t> usedSession_;
};

// Every 't' value of a reply, wherever it sits.
void collectHandles(sd_bus_message *message, std::vector<uint64_t> *out) {
    for (;;) {
        char type = 0;
        const char *contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0)
            return;
        if (type == SD_BUS_TYPE_UINT64) {
            uint64_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0)
                return;
            out->push_back(value);
            continue;
        }
        const bool container = contents != nullptr;
        if (container && std::strchr(contents, 't') != nullptr) {
            if (sd_bus_message_enter_container(message, type, contents) < 0)
                return;
            collectHandles(message, out);
            if (sd_bus_message_exit_container(message) < 0)
                return;
            continue;
        }
        std::string skipped(1, type);
        if (type == SD_BUS_TYPE_ARRAY)
            skipped += contents;
        else if (type == SD_BUS_TYPE_STRUCT)
            skipped = std::string("(") + contents + ")";
        else if (type == SD_BUS_TYPE_DICT_ENTRY)
            skipped = std::string("{") + contents + "}";
        if (sd_bus_message_skip(message, skipped.c_str()) < 0)
            return;
    }
}

// Where a call goes when not to its member: fields left null are the
// member's own.
struct Address {
    const char *path = nullptr;
    const char *interface = nullptr;
    const char *member = nullptr;
};

class Worker {
public:
    explicit Worker(const WorkerSettings &settings)
        : settings_(settings),
          board_(*settings.board),
          members_(stressMembers()),
          client_(settings.busAddress),
          values_(settings.seed, settings, own_, lastOwn_) {}

    int run() {
        board_.workersStarted.fetch_add(1);
        if (!client_.connected()) {
            board_.lostAnswer.write("a worker could not connect to the bus");
            board_.unanswered.fetch_add(1);
            return 1;
        }
        while (Clock::now() < settings_.end && !board_.stop.load() && !lost_) {
            if (own_.sid == 0 && values_.oneIn(4))
                openSession();
            else if (own_.sid != 0 && own_.role == RoleNone && values_.oneIn(2))
                verifyPin();
            else if (own_.sid != 0 && own_.calls >= own_.life)
                endSession();
            else if (own_.role == RoleUser && values_.oneIn(60))
                openChannel();
            else if (values_.oneIn(12))
                wrongCall();
            else if (values_.oneIn(40))
                burst();
            else
                randomCall(values_.pick(members_.size()));
        }
        return 0;
    }

private:
    std::optional<std::size_t> indexOf(const char *name) const {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].name == name)
                return i;
        }
        return std::nullopt;
    }

    bustest::MessagePtr newCall(const StressMember &target, const Address &address) {
        return client_.newCall(address.path != nullptr ? address.path : target.object->path,
                               address.interface != nullptr ? address.interface : target.object->interface,
                               address.member != nullptr ? address.member : target.method->member);
    }

    // Counts a call that got no answer (or only one its connection made up
    // because the connection is gone): the worker is done.
    void noteLost(const std::string &what, const std::string &why) {
        board_.unanswered.fetch_add(1);
        char note[kBoardNoteSize];
        std::snprintf(note, sizeof note,
                      "no answer to %s, call %llu of the worker with seed %llu: %s; the call before: %s", what.c_str(),
                      static_cast<unsigned long long>(sequence_), static_cast<unsigned long long>(settings_.seed),
                      why.c_str(), previous_.c_str());
        board_.lostAnswer.write(note);
        lost_ = true;
    }

    // What a call was, for the notes.
    static std::string describe(const StressMember &target, const Address &address, sd_bus_message *message) {
        const char *sent = sd_bus_message_get_signature(message, 1);
        std::string what = target.name;
        if (address.path != nullptr || address.interface != nullptr || address.member != nullptr)
            what += std::string(" as ") + (address.path != nullptr ? address.path : "") + " " +
                    (address.interface != nullptr ? address.interface : "") + "." +
                    (address.member != nullptr ? address.member : "");
        return what + "(" + (sent != nullptr ? sent : "?") + ")";
    }

    // Sends a call of member `index` (or to `address`, counted as a call
    // of the wrong signature) with what `append` adds; counts it and its
    // answer. No answer when the worker could not build the call or did not
    // get its turn at a slow member.
    std::optional<CallResult> call(std::size_t index, bool wrongSignature,
                                   const std::function<int(sd_bus_message *)> &append, const Address &address = {},
                                   std::chrono::milliseconds turnWait = std::chrono::milliseconds(0)) {
        const StressMember &target = members_[index];
        bustest::MessagePtr message = newCall(target, address);
        if (!message || append(message.get()) < 0) {
            board_.unbuilt.fetch_add(1);
            return std::nullopt;
        }
        const bool slow = target.slow && !wrongSignature;
        if (slow && !board_.beginSlow(turnWait))
            return std::nullopt;
        ++sequence_;
        (wrongSignature ? board_.wrongSignatureCalls : board_.calls[index]).fetch_add(1);
        const auto sentAt = Clock::now();
        CallResult result = client_.send(message.get(), kCallTimeoutUsec);
        // After a slow member the next waits as long as this one took, so
        // that the bus thread serves the other calls at least half the time.
        if (slow)
            board_.endSlow(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt));
        const std::string what = describe(target, address, message.get());
        if (!result.answered() || sd_bus_is_open(client_.bus()) <= 0) {
            noteLost(what, std::to_string(result.transportError) + " " + result.errorName);
            return result;
        }
        previous_ = what;
        (wrongSignature ? board_.wrongSignatureAnswered : board_.answered[index]).fetch_add(1);
        if (!wrongSignature && result.ok())
            board_.replies[index].fetch_add(1);
        return result;
    }

    void randomCall(std::size_t index) {
        const StressMember &member = members_[index];
        if (member.costly && !values_.oneIn(4))
            return;
        values_.aim(member);
        const auto result =
            call(index, false, [&](sd_bus_message *m) { return appendArguments(m, member.method->in, values_); });
        if (result)
            learn(member, *result, values_.usedSession());
    }

    // A call the bus library answers without a handler: a member with a
    // signature not its own, a member that does not exist, the standard
    // interfaces of the objects, or a path where no object is.
    void wrongCall() {
        const std::size_t index = values_.pick(members_.size());
        const StressMember &member = members_[index];
        values_.aim(member);
        std::string signature = values_.signature(member.method->in);
        const auto append = [&](sd_bus_message *m) { return appendArguments(m, signature.c_str(), values_); };
        switch (values_.pick(8)) {
        case 0: {
            const std::string unknown = std::string(member.method->member) + "X";
            call(index, true, append, {nullptr, nullptr, unknown.c_str()});
            break;
        }
        case 1: {
            struct Standard {
                const char *interface;
                const char *member;
                const char *signature;
            };
            static constexpr Standard kStandard[] = {
                {"org.freedesktop.DBus.Introspectable", "Introspect", ""},
                {"org.freedesktop.DBus.Peer", "Ping", ""},
                {"org.freedesktop.DBus.Peer", "GetMachineId", ""},
                {"org.freedesktop.DBus.Properties", "GetAll", "s"},
                {"org.freedesktop.DBus.Properties", "Get", "ss"},
            };
            const Standard &standard = kStandard[values_.pick(std::size(kStandard))];
            if (!values_.oneIn(3))
                signature = standard.signature;
            call(index, true, append, {nullptr, standard.interface, standard.member});
            break;
        }
        case 2: {
            // The member's own signature, on a path below its object.
            const std::string path =
                std::string(member.object->path) + "/" + values_.word(1 + values_.pick(8), "abcdefghij_0123456789");
            signature = member.method->in;
            call(index, true, append, {path.c_str(), nullptr, nullptr});
            break;
        }
        default:
            call(index, true, append);
            break;
        }
    }

    // Up to 16 calls sent at once, then their answers collected: each
    // must come.
    void burst() {
        struct Pending {
            std::size_t index = 0;
            std::string what;
            bool done = false;
            bool answered = false;
            bool replied = false;
            sd_bus_slot *slot = nullptr;
        };
        const std::size_t n = 2 + values_.pick(15);
        std::vector<Pending> pending(n);
        const auto answer = [](sd_bus_message *reply, void *userdata, sd_bus_error *) {
            auto *p = static_cast<Pending *>(userdata);
            p->done = true;
            // sd-bus makes up NoReply and Timeout errors itself.
            const sd_bus_error *error = sd_bus_message_get_error(reply);
            p->answered = error == nullptr || (!sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) &&
                                               !sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT));
            p->replied = error == nullptr;
            return 0;
        };
        std::size_t sent = 0;
        for (Pending &p : pending) {
            do {
                p.index = values_.pick(members_.size());
            } while (members_[p.index].slow);
            const StressMember &member = members_[p.index];
            values_.aim(member);
            bustest::MessagePtr message = newCall(member, {});
            if (!message || appendArguments(message.get(), member.method->in, values_) < 0) {
                board_.unbuilt.fetch_add(1);
                p.done = true;
                continue;
            }
            p.what = describe(member, {}, message.get()) + " in a burst";
            if (sd_bus_call_async(client_.bus(), &p.slot, message.get(), answer, &p, kCallTimeoutUsec) < 0) {
                p.done = true;
                noteLost(p.what, "not sent");
                continue;
            }
            ++sent;
            board_.calls[p.index].fetch_add(1);
        }
        const auto deadline = Clock::now() + std::chrono::microseconds(kCallTimeoutUsec) + std::chrono::seconds(5);
        const auto allDone = [&] {
            return std::all_of(pending.begin(), pending.end(), [](const Pending &p) { return p.done; });
        };
        while (!allDone() && Clock::now() < deadline) {
            const int r = sd_bus_process(client_.bus(), nullptr);
            if (r < 0)
                break;
            if (r == 0 && sd_bus_wait(client_.bus(), 100'000) < 0)
                break;
        }
        for (Pending &p : pending) {
            if (p.slot != nullptr && p.done && p.answered) {
                board_.answered[p.index].fetch_add(1);
                if (p.replied)
                    board_.replies[p.index].fetch_add(1);
            } else if (p.slot != nullptr) {
                noteLost(p.what, p.done ? "made-up error" : "nothing before the deadline");
            }
            sd_bus_slot_unref(p.slot);
        }
        sequence_ += sent;
    }

    void openSession() {
        const auto index = indexOf(kOpen);
        if (!index)
            return;
        values_.aim(members_[*index]);
        const auto result = call(*index, false, [](sd_bus_message *) { return 0; });
        if (result)
            learn(members_[*index], *result, std::nullopt);
    }

    void verifyPin() {
        const auto index = indexOf(kVerifyPin);
        if (!index)
            return;
        const uint32_t pinType = values_.oneIn(3) ? 0 : 1;
        // Now and then a wrong digest, which the token counts.
        const std::string digest =
            values_.oneIn(7)
                ? values_.word(64, "0123456789abcdef")
                : bustest::pinDigest(own_.token, pinType == 0 ? bustest::kTestAdminPin : bustest::kTestUserPin);
        const uint32_t sid = own_.sid;
        const auto result = call(*index, false, [&](sd_bus_message *m) {
            return sd_bus_message_append(m, "uus", sid, pinType, digest.c_str());
        });
        countOwnCall(sid);
        uint32_t retries = 0;
        uint32_t verified = 1;
        if (result && result->ok() && sd_bus_message_read(result->reply.get(), "uu", &retries, &verified) >= 0 &&
            verified == 0 && own_.sid == sid) {
            own_.role = pinType == 0 ? RoleAdmin : RoleUser;
            board_.pinsVerified.fetch_add(1);
        }
    }

    // A channel to the TLCP test server with the worker's user session.
    void openChannel() {
        const auto index = indexOf(kTlcpCreate);
        if (!index || settings_.tlcpServerPort == 0)
            return;
        const uint32_t sid = own_.sid;
        const uint32_t port = settings_.tlcpServerPort;
        const auto result = call(
            *index, false, [&](sd_bus_message *m) { return sd_bus_message_append(m, "usu", sid, "127.0.0.1", port); },
            {}, kChannelTurnWait);
        if (!result)
            return;
        learn(members_[*index], *result, sid);
        // Most channels are closed again at once; the others stay for the
        // TLCP.Close calls of any worker (the table has two slots).
        uint32_t id = 0;
        const auto close = indexOf(kTlcpClose);
        if (result->ok() && close && !values_.oneIn(4) && sd_bus_message_rewind(result->reply.get(), 1) >= 0 &&
            sd_bus_message_read(result->reply.get(), "u", &id) >= 0) {
            call(*close, false, [&](sd_bus_message *m) { return sd_bus_message_append(m, "uu", sid, id); });
        }
    }

    void endSession() {
        switch (values_.pick(8)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            const auto index = indexOf(kClose);
            const uint32_t sid = own_.sid;
            if (index)
                call(*index, false, [sid](sd_bus_message *m) { return sd_bus_message_append(m, "u", sid); });
            break;
        }
        case 5: {
            // Idle past the time-out: the session expires.
            const auto idle = std::chrono::seconds(settings_.sessionTimeoutSeconds) + std::chrono::milliseconds(700);
            std::this_thread::sleep_until(std::min(Clock::now() + idle, settings_.end));
            break;
        }
        case 6:
            break;  // left to expire while the worker goes on
        default:
            exitAbruptly();
        }
        forgetSession();
    }

    // Sends one more call without waiting for its answer and ends the
    // process without closing anything.
    void exitAbruptly() {
        std::size_t index = values_.pick(members_.size());
        while (members_[index].slow)
            index = (index + 1) % members_.size();
        const StressMember &member = members_[index];
        values_.aim(member);
        bustest::MessagePtr message =
            client_.newCall(member.object->path, member.object->interface, member.method->member);
        if (message && appendArguments(message.get(), member.method->in, values_) >= 0) {
            sd_bus_send(client_.bus(), message.get(), nullptr);
            sd_bus_flush(client_.bus());
        }
        board_.abruptExits.fetch_add(1);
        ::_exit(0);
    }

    void forgetSession() {
        if (own_.sid != 0)
            lastOwn_ = own_.sid;
        own_ = OwnSession{};
    }

    void countOwnCall(uint32_t sid) {
        if (sid != 0 && sid == own_.sid)
            ++own_.calls;
    }

    // Keeps what an answer tells: a session opened or closed, a PIN
    // verified, handles and channels obtained.
    void learn(const StressMember &member, const CallResult &result, std::optional<uint32_t> used) {
        const bool ownCall = used && *used != 0 && *used == own_.sid;
        if (ownCall)
            countOwnCall(*used);
        if (!result.ok()) {
            const int code = result.code();
            // 9 from a member with a role rule may be the role's refusal.
            const bool gone = code == 3 || (code == 9 && member.method->role == RoleRule::Any);
            if (ownCall && gone && ++own_.refusals >= 3)
                forgetSession();
            return;
        }
        if (ownCall)
            own_.refusals = 0;
        values_.remember(result.reply.get(), member.method->out);
        if (sd_bus_message_rewind(result.reply.get(), 1) < 0)
            return;
        if (member.name == kOpen) {
            learnOpen(result);
        } else if (member.name == kClose && ownCall) {
            forgetSession();
        } else if (member.name == kTlcpCreate) {
            learnChannel(result);
        } else if (std::strchr(member.method->out, 't') != nullptr) {
            std::vector<uint64_t> handles;
            collectHandles(result.reply.get(), &handles);
            for (uint64_t handle : handles) {
                board_.handles.post(handle);
                if (ownCall)
                    own_.handles.push_back(handle);
            }
        }
    }

    void learnOpen(const CallResult &result) {
        uint32_t sid = 0;
        const void *token = nullptr;
        size_t size = 0;
        sd_bus_message *reply = result.reply.get();
        if (sd_bus_message_read(reply, "u", &sid) < 0 || sd_bus_message_read_array(reply, 'y', &token, &size) < 0)
            return;
        forgetSession();
        own_.sid = sid;
        own_.token.assign(static_cast<const uint8_t *>(token), static_cast<const uint8_t *>(token) + size);
        own_.life = 40 + static_cast<unsigned>(values_.pick(160));
        board_.sessions.post(sid);
        board_.sessionsOpened.fetch_add(1);
        uint32_t highest = board_.highestSession.load();
        while (sid > highest && !board_.highestSession.compare_exchange_weak(highest, sid)) {
        }
    }

    // A channel: posted for others to close, and now and then its pipes
    // are used a little and let go again.
    void learnChannel(const CallResult &result) {
        tlcpbus::CreateResult channel;
        const char *sendPipe = nullptr;
        const char *recvPipe = nullptr;
        if (sd_bus_message_read(result.reply.get(), "uss", &channel.id, &sendPipe, &recvPipe) < 0)
            return;
        channel.sendPipe = sendPipe;
        channel.recvPipe = recvPipe;
        board_.tlcpIds.post(channel.id);
        board_.channelsCreated.fetch_add(1);
        uint32_t highest = board_.highestTlcpId.load();
        while (channel.id > highest && !board_.highestTlcpId.compare_exchange_weak(highest, channel.id)) {
        }
        if (values_.oneIn(2)) {
            tlcpbus::PipeClient pipes(channel);
            if (pipes.ok() && pipes.send(values_.word(1 + values_.pick(100))))
                pipes.read(1, 200);
        }
    }

    const WorkerSettings &settings_;
    StressBoard &board_;
    const std::vector<StressMember> &members_;
    BusClient client_;
    OwnSession own_;
    uint32_t lastOwn_ = 0;
    StressValues values_;
    uint64_t sequence_ = 0;
    std::string previous_;
    bool lost_ = false;
};

}  // namespace

const std::vector<StressMember> &stressMembers() {
    static const std::vector<StressMember> members = [] {
        std::vector<StressMember> all;
        for (const BusObjectEntry *object : busObjectTable()) {
            for (const BusMethod &method : object->methods) {
                StressMember member{object, &method, std::string(object->interface) + "." + method.member};
                for (const char *slow : kSlowMembers) {
                    member.slow = member.slow || member.name == slow;
                }
                for (const char *costly : kCostlyMembers) {
                    member.costly = member.costly || member.name == costly;
                }
                all.push_back(std::move(member));
            }
        }
        return all;
    }();
    return members;
}

uint64_t workerSeed(uint64_t roundSeed, uint64_t index) { return splitMix(roundSeed ^ splitMix(index)); }

int runWorker(const WorkerSettings &settings) {
    if (settings.uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(settings.gid) != 0 || ::setuid(settings.uid) != 0)) {
        settings.board->unbuilt.fetch_add(1);
        return 1;
    }
    Worker worker(settings);
    return worker.run();
}

int runMonitor(const MonitorSettings &settings) {
    StressBoard &board = *settings.board;
    BusClient client(settings.busAddress);
    while (!board.stop.load()) {
        const uint64_t begun = board.slowBegun.load();
        const bool slowRunning = begun != board.slowEnded.load();
        const auto start = Clock::now();
        bustest::MessagePtr message = client.newCall(bustest::kModulePath, bustest::kModuleInterface, "GetState");
        const CallResult result =
            message ? client.send(message.get(), kCallTimeoutUsec) : CallResult{-1, {}, {}, nullptr};
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const bool overlapped = slowRunning || board.slowBegun.load() != begun;
        board.monitorCalls.fetch_add(1);
        uint32_t state = 4;
        if (result.ok() && (sd_bus_message_read(result.reply.get(), "u", &state) < 0 || state > 3))
            state = 4;
        board.monitorStates[result.ok() ? state : 4].fetch_add(1);
        if (!result.ok()) {
            board.monitorUnanswered.fetch_add(1);
            board.monitorNote.write("GetState got no reply: " + std::to_string(result.transportError) + " " +
                                    result.errorName);
        }
        raiseTo(overlapped ? board.monitorMaxOverlappedMs : board.monitorMaxPlainMs,
                static_cast<uint64_t>(took.count()));
        if (took > (overlapped ? settings.overlappedBound : settings.plainBound)) {
            board.monitorLate.fetch_add(1);
            board.monitorNote.write("GetState took " + std::to_string(took.count()) + " ms" +
                                    (overlapped ? " while a slow member ran" : ""));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace stresstest
