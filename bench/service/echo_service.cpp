// A minimal sd-bus service for comparison: owns a name on the bus at the
// address given as its only argument and answers GetState with a constant,
// and Echo, shaped like a cipher update ("utayu" in, "ayu" out), with the
// bytes it was given: the bus's own cost of carrying such a call.
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

int getState(sd_bus_message *call, void *, sd_bus_error *) { return sd_bus_reply_method_return(call, "u", 3u); }

int echo(sd_bus_message *call, void *, sd_bus_error *) {
    uint32_t session = 0;
    uint64_t handle = 0;
    const void *data = nullptr;
    size_t size = 0;
    uint32_t length = 0;
    int r = sd_bus_message_read(call, "ut", &session, &handle);
    if (r >= 0)
        r = sd_bus_message_read_array(call, 'y', &data, &size);
    if (r >= 0)
        r = sd_bus_message_read(call, "u", &length);
    if (r < 0)
        return r;
    sd_bus_message *reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'y', data, size);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", static_cast<uint32_t>(size));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

const sd_bus_vtable kEchoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetState", "", "u", getState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Echo", "utayu", "ayu", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS-ADDRESS\n", argv[0]);
        return 2;
    }
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        return 1;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/zantor/CorvaneBenchEcho", "org.zantor.CorvaneBenchEcho",
                                 kEchoVtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.zantor.CorvaneBenchEcho", 0) < 0) {
        return 1;
    }
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
