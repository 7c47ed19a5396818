// A minimal sd-bus service for comparison: owns a name on the bus at the
// address given as its only argument and answers GetState with a constant.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>

namespace {

int getState(sd_bus_message *call, void *, sd_bus_error *) { return sd_bus_reply_method_return(call, "u", 3u); }

const sd_bus_vtable kEchoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetState", "", "u", getState, SD_BUS_VTABLE_UNPRIVILEGED),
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
