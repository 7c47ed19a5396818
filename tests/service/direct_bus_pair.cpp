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

DirectBusPair::~DirectBusPair() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    registrations_.clear();
    sd_bus_flush_close_unref(client_);
    sd_bus_flush_close_unref(server_);
}

bool DirectBusPair::add(const BusObjectEntry &object, ModuleContext *context) {
    registrations_.push_back(std::make_unique<BusObjectRegistration>(object, context));
    return registrations_.back()->registerOn(server_) >= 0;
}

void DirectBusPair::serve() {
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

std::string DirectBusPair::send(sd_bus_message *message, sd_bus_message **reply) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call(client_, message, 10'000'000, &error, reply);
    sd_bus_message_unref(message);
    std::string text = r < 0 ? (error.message != nullptr ? error.message : "transport error") : "";
    sd_bus_error_free(&error);
    return text;
}
