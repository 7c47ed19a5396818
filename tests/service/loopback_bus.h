// Two sd-bus connections joined by a socket pair and driven from the
// test's own thread: a message sent on one side is handed back as the
// other side received it, an incoming message ready to be read.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

#include "sd_bus_ptr.h"

class LoopbackBus {
public:
    LoopbackBus();
    ~LoopbackBus();
    LoopbackBus(const LoopbackBus &) = delete;
    LoopbackBus &operator=(const LoopbackBus &) = delete;

    // Both ends connected and authenticated.
    bool ok() const { return ok_; }
    sd_bus *client() const { return client_; }
    sd_bus *server() const { return server_; }

    // A new method call from the client, to be filled and delivered.
    BusMessagePtr newCall();
    // Sends `message` from its own connection and returns it as the other
    // end received it, read position at the first argument; null on
    // failure or after a few seconds without it.
    BusMessagePtr deliver(sd_bus_message *message);

private:
    static int capture(sd_bus_message *message, void *userdata, sd_bus_error *error);
    bool pump(sd_bus *a, sd_bus *b, bool (*done)(const LoopbackBus &));

    sd_bus *server_ = nullptr;
    sd_bus *client_ = nullptr;
    sd_bus_slot *serverFilter_ = nullptr;
    sd_bus_slot *clientFilter_ = nullptr;
    sd_bus_message *received_ = nullptr;
    bool ok_ = false;
};
