/*
 * Puts the six bus objects in a fixed order, as a static table of pointers returned as a span.
 */
#include "bus_objects.h"
#include "bus_service.h"

std::span<const BusObjectEntry *const> busObjectTable() {
    static const BusObjectEntry *const kTable[] = {
        &kSessionObject,
        &kModuleObject,
        &kCryptographicObject,
        &kCertificateObject,
        &kTlcpObject,
        &kManagerObject,
    };
    return kTable;
}
