// The handlers' argument reading, driven over a direct sd-bus connection
// pair: a call whose arguments the handler cannot read (the bus normally
// refuses such calls before a handler runs) gets the parse line and 4097.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bus_objects.h"
#include "module_context.h"

namespace {

sd_bus_message_handler_t handlerOf(const sd_bus_vtable *vtable, const char *member) {
    for (const sd_bus_vtable *entry = vtable; entry->type != _SD_BUS_VTABLE_END; ++entry) {
        if (entry->type == _SD_BUS_VTABLE_METHOD && std::strcmp(entry->x.method.member, member) == 0) {
            return entry->x.method.handler;
        }
    }
    return nullptr;
}

// A server and a client connected through a socket pair; the server's
// traffic is processed by a thread of its own.
class DirectBusPair {
public:
    DirectBusPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return;
        }
        sd_id128_t id;
        sd_id128_randomize(&id);
        if (sd_bus_new(&server_) < 0 || sd_bus_set_fd(server_, fds[0], fds[0]) < 0 ||
            sd_bus_set_server(server_, 1, id) < 0 || sd_bus_start(server_) < 0) {
            return;
        }
        if (sd_bus_new(&client_) < 0 || sd_bus_set_fd(client_, fds[1], fds[1]) < 0 || sd_bus_start(client_) < 0) {
            return;
        }
        ok_ = true;
    }
    ~DirectBusPair() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(client_);
        sd_bus_flush_close_unref(server_);
    }
    void serve() {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int r = sd_bus_process(server_, nullptr);
                if (r < 0) {
                    break;
                }
                if (r == 0) {
                    sd_bus_wait(server_, 50'000);
                }
            }
        });
    }
    bool ok() const { return ok_; }
    sd_bus *server() const { return server_; }
    sd_bus *client() const { return client_; }

private:
    sd_bus *server_ = nullptr;
    sd_bus *client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
};

TEST(BusHandlerParseTest, UnreadableArgumentsAreRefusedWith4097) {
    ModuleContext context;
    context.devicePresent = std::make_unique<std::atomic<int>>(0);
    context.ydrStatus = YdrWork;

    // Each handler under a member of a signature it does not read.
    struct Case {
        const sd_bus_vtable *vtable;
        const char *member;
        const char *wrongSignature;
    };
    const std::vector<Case> cases = {
        {moduleObjectVtable, "GetPINInfo", "s"},
        {moduleObjectVtable, "SetDefaultDevice", "u"},
        {sessionObjectVtable, "Close", "s"},
        {sessionObjectVtable, "VerifyPIN", "us"},
    };
    std::vector<sd_bus_vtable> vtable{SD_BUS_VTABLE_START(0)};
    std::vector<std::string> names;
    names.reserve(cases.size());
    for (const Case &c : cases) {
        names.push_back(std::string(c.member) + "Unreadable");
        ASSERT_NE(handlerOf(c.vtable, c.member), nullptr) << c.member;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        vtable.push_back(SD_BUS_METHOD(names[i].c_str(), cases[i].wrongSignature, "",
                                       handlerOf(cases[i].vtable, cases[i].member), 0));
    }
    vtable.push_back(SD_BUS_VTABLE_END);

    DirectBusPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_GE(sd_bus_add_object_vtable(pair.server(), nullptr, "/test", "org.zantor.Test", vtable.data(), &context), 0);
    pair.serve();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        sd_bus_message *call = nullptr;
        ASSERT_GE(
            sd_bus_message_new_method_call(pair.client(), &call, nullptr, "/test", "org.zantor.Test", names[i].c_str()),
            0);
        if (std::strcmp(cases[i].wrongSignature, "s") == 0) {
            sd_bus_message_append(call, "s", "text");
        } else if (std::strcmp(cases[i].wrongSignature, "u") == 0) {
            sd_bus_message_append(call, "u", 7u);
        } else {
            sd_bus_message_append(call, "us", 1u, "text");
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        testing::internal::CaptureStdout();
        const int r = sd_bus_call(pair.client(), call, 5'000'000, &error, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_LT(r, 0) << names[i];
        EXPECT_STREQ(error.message, "4097") << names[i];
        EXPECT_EQ(out.rfind("fail to parse parameters: ", 0), 0u) << names[i] << ": " << out;
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
    }
}

}  // namespace
