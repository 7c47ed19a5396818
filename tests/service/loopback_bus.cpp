/*
 * Connects two sd-bus connections through a nonblocking Unix socket pair, with the server side
 * using a random id, and drives both from the calling thread. Filters on both connections keep the
 * first incoming message in received_. deliver clears that slot, sends from the message's own side
 * and pumps both ends until a message is captured or five seconds pass. It then returns the
 * capture, rewound for reading. The constructor sets ok_ only after both ends become ready.
 */
#include "loopback_bus.h"

#include <sys/socket.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr auto kDeadline = std::chrono::seconds(5);
constexpr uint64_t kWaitMicroseconds = 10'000;

bool bothReady(const LoopbackBus &bus) {
    return sd_bus_is_ready(bus.client()) > 0 && sd_bus_is_ready(bus.server()) > 0;
}

}  // namespace

LoopbackBus::LoopbackBus() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        return;
    }
    sd_id128_t id;
    // Nothing has taken either descriptor yet, so both are closed here.
    if (sd_id128_randomize(&id) < 0 || sd_bus_new(&server_) < 0 || sd_bus_set_fd(server_, fds[0], fds[0]) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (sd_bus_new(&client_) < 0 || sd_bus_set_fd(client_, fds[1], fds[1]) < 0) {
        // Only fds[1] is closed here, because fds[0] has already been given to server_.
        close(fds[1]);
        return;
    }
    if (sd_bus_set_server(server_, 1, id) < 0 || sd_bus_start(server_) < 0 || sd_bus_start(client_) < 0) {
        return;
    }
    if (sd_bus_add_filter(server_, &serverFilter_, capture, this) < 0 ||
        sd_bus_add_filter(client_, &clientFilter_, capture, this) < 0) {
        return;
    }
    // Authentication needs both connections processed in turn. ok_ is true only if both are ready
    // within the deadline.
    ok_ = pump(client_, server_, bothReady);
}

LoopbackBus::~LoopbackBus() {
    sd_bus_message_unref(received_);
    sd_bus_slot_unref(serverFilter_);
    sd_bus_slot_unref(clientFilter_);
    // Flushing before close sends any queued outgoing messages before the connection is dropped.
    sd_bus_flush_close_unref(client_);
    sd_bus_flush_close_unref(server_);
}

BusMessagePtr LoopbackBus::newCall() {
    sd_bus_message *call = nullptr;
    if (sd_bus_message_new_method_call(client_, &call, nullptr, "/test", "org.zantor.Test", "Forms") < 0) {
        return nullptr;
    }
    return BusMessagePtr(call);
}

BusMessagePtr LoopbackBus::deliver(sd_bus_message *message) {
    sd_bus *from = sd_bus_message_get_bus(message);
    // A message from the client is awaited on the server, and any other message is awaited on the
    // client.
    sd_bus *to = from == client_ ? server_ : client_;
    // The previous capture is dropped so that the pump below waits only for this message.
    sd_bus_message_unref(received_);
    received_ = nullptr;
    // With a cookie kept the call expects a reply, so a reply made for it
    // is really sent.
    uint64_t cookie = 0;
    if (sd_bus_send(from, message, &cookie) < 0) {
        return nullptr;
    }
    if (!pump(from, to, [](const LoopbackBus &bus) { return bus.received_ != nullptr; })) {
        return nullptr;
    }
    BusMessagePtr delivered(received_);
    received_ = nullptr;
    // Passing 1 seals the message and puts the read position at the first argument.
    if (sd_bus_message_rewind(delivered.get(), 1) < 0) {
        return nullptr;
    }
    return delivered;
}

int LoopbackBus::capture(sd_bus_message *message, void *userdata, sd_bus_error *) {
    auto *self = static_cast<LoopbackBus *>(userdata);
    // Only the first message is kept. Later ones return 0 so sd-bus handles them as usual.
    if (self->received_ != nullptr) {
        return 0;
    }
    self->received_ = sd_bus_message_ref(message);
    return 1;  // handled: no automatic reply to a call nobody serves
}

bool LoopbackBus::pump(sd_bus *a, sd_bus *b, bool (*done)(const LoopbackBus &)) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // done is checked before any processing, so a condition that already holds returns true at
    // once.
    while (!done(*this)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        const int ra = sd_bus_process(a, nullptr);
        const int rb = sd_bus_process(b, nullptr);
        if (ra < 0 || rb < 0) {
            return false;
        }
        // When neither side made progress, it blocks on b for up to 10 ms instead of spinning.
        if (ra == 0 && rb == 0 && !done(*this)) {
            sd_bus_wait(b, kWaitMicroseconds);
        }
    }
    return true;
}
