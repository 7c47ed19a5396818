/*
 * Sets up a server and client sd-bus pair over a Unix socket pair. Tests register objects on the
 * server, run its message loop on a background thread, and make blocking calls from the client.
 * add must come before serve. The destructor stops and joins the loop before it drops the
 * registrations, so no handler runs after its registration is destroyed.
 */
#include "direct_bus_pair.h"

#include <sys/socket.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

DirectBusPair::DirectBusPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    sd_id128_t id;
    // sd_bus_set_server needs an id, so a random 128-bit one is made here.
    sd_id128_randomize(&id);
    sd_bus *server = nullptr;
    sd_bus *client = nullptr;
    // Both buses go into the owning pointers before the later steps are checked, so any failure
    // still frees them and leaves ok_ false.
    const bool made = sd_bus_new(&server) >= 0 && sd_bus_new(&client) >= 0;
    server_.reset(server);
    client_.reset(client);
    if (!made || sd_bus_set_fd(server, fds[0], fds[0]) < 0 || sd_bus_set_server(server, 1, id) < 0 ||
        sd_bus_start(server) < 0 || sd_bus_set_fd(client, fds[1], fds[1]) < 0 || sd_bus_start(client) < 0) {
        return;
    }
    ok_ = true;
}

DirectBusPair::~DirectBusPair() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    registrations_.clear();
}

bool DirectBusPair::add(const BusObjectEntry &object, ModuleContext *context) {
    registrations_.push_back(std::make_unique<BusObjectRegistration>(object, context));
    return registrations_.back()->registerOn(server_.get()) >= 0;
}

void DirectBusPair::serve() {
    thread_ = std::thread([this] {
        while (!stop_) {
            const int r = sd_bus_process(server_.get(), nullptr);
            if (r < 0) {
                break;
            }
            if (r == 0) {
                // When nothing is pending, this waits at most 50 ms, so stop_ is checked again at
                // least that often.
                sd_bus_wait(server_.get(), 50'000);
            }
        }
    });
}

std::string DirectBusPair::send(sd_bus_message *message, BusMessagePtr *reply) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *answer = nullptr;
    // The timeout is in microseconds, so this waits up to 10 seconds for the answer.
    const int r = sd_bus_call(client(), message, 10'000'000, &error, &answer);
    BusMessagePtr owned(answer);
    if (reply != nullptr)
        *reply = std::move(owned);
    // An empty string means success.
    std::string text = r < 0 ? (error.message != nullptr ? error.message : "transport error") : "";
    sd_bus_error_free(&error);
    return text;
}
