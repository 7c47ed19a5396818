// A server and a client sd-bus connection over a socket pair, with the
// server's traffic processed by a thread of its own: real handlers driven
// in process, without a bus daemon.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_dispatch.h"
#include "sd_bus_ptr.h"

class DirectBusPair {
public:
    DirectBusPair();
    ~DirectBusPair();
    DirectBusPair(const DirectBusPair &) = delete;
    DirectBusPair &operator=(const DirectBusPair &) = delete;

    // Registers an object on the server side; call before serve().
    bool add(const BusObjectEntry &object, ModuleContext *context);
    void serve();
    bool ok() const { return ok_; }
    sd_bus *client() const { return client_.get(); }

    // Calls `member` of the object at `path`; the arguments are appended by
    // `append`. Answers the error text ("" for a reply); the reply, if any,
    // goes to *reply.
    template <typename Append>
    std::string call(const BusObjectEntry &object, const char *member, Append &&append,
                     BusMessagePtr *reply = nullptr) {
        sd_bus_message *message = nullptr;
        if (sd_bus_message_new_method_call(client(), &message, nullptr, object.path, object.interface, member) < 0)
            return "no message";
        BusMessagePtr owned(message);
        append(message);
        return send(message, reply);
    }

private:
    std::string send(sd_bus_message *message, BusMessagePtr *reply);

    ClientBusPtr server_;
    ClientBusPtr client_;
    std::vector<std::unique_ptr<BusObjectRegistration>> registrations_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
};
