#include "bus_dispatch.h"

#include <cstring>
#include <new>

#include "bus_request.h"
#include "periodic_selftest.h"

const BusMethod *findBusMethod(const BusObjectEntry &object, const char *member) {
    if (member == nullptr) {
        return nullptr;
    }
    for (const BusMethod &method : object.methods) {
        if (std::strcmp(method.member, member) == 0) {
            return &method;
        }
    }
    return nullptr;
}

namespace {

// Runs the handler on a request that ends with this function.
int runHandler(sd_bus_message *call, ModuleContext *context, const BusMethod &method) {
    BusRequest request(call, context, method);
    try {
        return method.handler(request);
    } catch (const std::bad_alloc &) {
        return request.fail(kBusOutOfMemory);
    } catch (...) {
        return request.fail(kBusTokenFailure);
    }
}

}  // namespace

int dispatchBusMethod(sd_bus_message *call, void *userdata, sd_bus_error *) {
    const auto *binding = static_cast<const BusObjectBinding *>(userdata);
    const BusMethod *method = findBusMethod(*binding->object, sd_bus_message_get_member(call));
    if (method == nullptr) {
        // sd-bus routes only the members of the table here.
        return sd_bus_reply_method_errnof(call, kBusBadParameters, "%d", kBusBadParameters);
    }
    const int result = runHandler(call, binding->context, *method);
    // A self-test the call asked for runs once its caller has the answer and
    // nothing of the call is held any more (it takes moduleMutex).
    if (binding->context != nullptr && binding->context->selfTestRequested.load()) {
        (void)sd_bus_flush(sd_bus_message_get_bus(call));
        runRequestedSelfTest(binding->context);
    }
    return result;
}

BusObjectRegistration::BusObjectRegistration(const BusObjectEntry &object, ModuleContext *context)
    : binding_{&object, context} {
    vtable_.reserve(object.methods.size() + 2);
    vtable_.push_back(SD_BUS_VTABLE_START(0));
    for (const BusMethod &method : object.methods) {
        vtable_.push_back(
            SD_BUS_METHOD(method.member, method.in, method.out, dispatchBusMethod, SD_BUS_VTABLE_UNPRIVILEGED));
    }
    vtable_.push_back(SD_BUS_VTABLE_END);
}

int BusObjectRegistration::registerOn(sd_bus *bus) {
    sd_bus_slot *slot = nullptr;
    const int r = sd_bus_add_object_vtable(bus, &slot, binding_.object->path, binding_.object->interface,
                                           vtable_.data(), &binding_);
    if (r < 0) {
        return r;
    }
    slot_.reset(slot);
    return 0;
}
