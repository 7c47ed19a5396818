// The caller identities of the daemon's connection on a private bus: a
// small service of the test's own asks getSenderIdentity for each call,
// with the daemon's cache watching its connection, while forked clients
// call it and end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bus_request.h"
#include "corvane_harness.h"
#include "process_identity.h"
#include "sender_identity_cache.h"
#include "temp_dir.h"

namespace {

constexpr const char *kName = "org.zantor.CorvaneIdentityTest";
constexpr const char *kPath = "/org/zantor/CorvaneIdentityTest";
constexpr const char *kPolicy = R"(  <policy context="default">
    <allow own="org.zantor.CorvaneIdentityTest"/>
    <allow send_destination="org.zantor.CorvaneIdentityTest"/>
  </policy>
)";

struct SeenCall {
    std::string sender;
    ProcessIdentity identity;
};

int whoMethod(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *seen = static_cast<std::vector<SeenCall> *>(userdata);
    seen->push_back({sd_bus_message_get_sender(call), getSenderIdentity(call)});
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Who", "", "", whoMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

class SenderIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<bustest::PrivateBus>(dir_.path(), kPolicy);
        ASSERT_TRUE(bus_->started());
        service_ = std::make_unique<bustest::BusClient>(bus_->address());
        ASSERT_TRUE(service_->connected());
        ASSERT_GE(sd_bus_add_object_vtable(service_->bus(), nullptr, kPath, kName, kVtable, &seen_), 0);
        ASSERT_GE(sd_bus_request_name(service_->bus(), kName, 0), 0);
        ASSERT_EQ(daemonSenderIdentities().watch(service_->bus()), 0);
    }
    void TearDown() override { daemonSenderIdentities().stop(); }

    // Serves the service's connection until `condition` holds (false after
    // ten seconds).
    template <typename Condition>
    bool serveUntil(Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (sd_bus_process(service_->bus(), nullptr) > 0)
                continue;
            sd_bus_wait(service_->bus(), 50'000);
        }
        return true;
    }

    // A client process that calls Who `calls` times and then waits until
    // `release` is closed.
    bool startClient(bustest::ForkedChild *child, int calls, int release[2]) {
        const std::string address = bus_->address();
        return child->start([address, calls, release] {
            ::close(release[1]);
            bustest::BusClient client(address);
            for (int i = 0; i < calls; ++i) {
                if (sd_bus_call_method(client.bus(), kName, kPath, kName, "Who", nullptr, nullptr, "") < 0)
                    return 1;
            }
            char byte = 0;
            while (::read(release[0], &byte, 1) > 0) {
            }
            return 0;
        });
    }

    testsupport::TempDir dir_{"sender-identity"};
    std::unique_ptr<bustest::PrivateBus> bus_;
    std::unique_ptr<bustest::BusClient> service_;
    std::vector<SeenCall> seen_;
};

TEST_F(SenderIdentityTest, AnEntryLivesWhileItsNameIsOnTheBusAndANewProcessIsNeverTakenForAnEndedOne) {
    SenderIdentityCache &cache = daemonSenderIdentities();
    std::vector<pid_t> clients;
    for (int round = 0; round < 2; ++round) {
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        bustest::ForkedChild child;
        ASSERT_TRUE(startClient(&child, 3, release));
        ::close(release[0]);
        clients.push_back(child.pid());
        const std::size_t before = seen_.size();
        ASSERT_TRUE(serveUntil([&] { return seen_.size() == before + 3; }));

        // Every call of the process carries its own id and start time, the
        // later ones from the cache, which holds this one name only.
        const SeenCall &first = seen_[before];
        EXPECT_EQ(first.identity.pid, child.pid());
        ASSERT_TRUE(first.identity.startTime.has_value());
        EXPECT_EQ(first.identity.startTime, processStartTime(child.pid()));
        for (std::size_t i = before + 1; i < seen_.size(); ++i) {
            EXPECT_EQ(seen_[i].sender, first.sender);
            EXPECT_EQ(seen_[i].identity.pid, first.identity.pid);
            EXPECT_EQ(seen_[i].identity.startTime, first.identity.startTime);
        }
        EXPECT_EQ(cache.size(), 1u);
        ASSERT_TRUE(cache.find(first.sender.c_str()).has_value());

        // Its name leaves the bus with it, and its entry goes too.
        ::close(release[1]);
        EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
        EXPECT_TRUE(serveUntil([&] { return cache.size() == 0; }));
        EXPECT_FALSE(cache.find(first.sender.c_str()).has_value());
    }
    // The second process had a name of its own and was taken for itself.
    ASSERT_EQ(seen_.size(), 6u);
    EXPECT_NE(seen_[3].sender, seen_[0].sender);
    EXPECT_EQ(seen_[3].identity.pid, clients[1]);
}

TEST(SenderIdentityCacheTest, KeepsOnlyUniqueNamesUpToItsCapacityAndOnlyWhileWatching) {
    SenderIdentityCache cache(2);
    const ProcessIdentity someone{42, 7};
    // Not watching any bus: nothing is kept.
    EXPECT_FALSE(cache.remember(":1.1", someone));
    EXPECT_EQ(cache.size(), 0u);

    sd_bus *raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    BusPtr bus(raw);
    // A bus that has not started takes the match as one to install later.
    ASSERT_EQ(cache.watch(bus.get()), 0);
    EXPECT_TRUE(cache.serves(bus.get()));
    EXPECT_FALSE(cache.serves(nullptr));

    struct Case {
        const char *name;
        bool kept;
    };
    const Case cases[] = {
        {":1.1", true},  {"org.zantor.Other", false}, {"", false}, {nullptr, false}, {":1.2", true},
        {":1.3", false},  // full
    };
    for (const Case &c : cases)
        EXPECT_EQ(cache.remember(c.name, someone), c.kept) << (c.name ? c.name : "(null)");
    EXPECT_EQ(cache.size(), 2u);
    ASSERT_TRUE(cache.find(":1.2").has_value());
    EXPECT_EQ(cache.find(":1.2")->pid, 42);
    EXPECT_FALSE(cache.find(":1.3").has_value());

    cache.forget(":1.1");
    EXPECT_TRUE(cache.remember(":1.3", someone));
    cache.stop();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.serves(bus.get()));
    EXPECT_FALSE(cache.remember(":1.4", someone));
}

}  // namespace
