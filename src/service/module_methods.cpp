// Methods of the module object: module and device information, the
// module's integrity, PIN information and the choice of token reader.
#include "module_methods.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"

namespace {

// A fixed-size character field of the device information, up to its first
// NUL (or the whole field when it holds none).
template <std::size_t N>
std::string fieldText(const CHAR (&field)[N]) {
    // strnlen bounds the scan by N, so a field that fills its whole array without a NUL still
    // yields N characters.
    return std::string(field, strnlen(field, N));
}

// Appends the GetInfo structure to the reply.
int appendModuleInfo(sd_bus_message *reply, const DEVINFO &info) {
    const std::string manufacturer = fieldText(info.Manufacturer);
    const std::string issuer = fieldText(info.Issuer);
    const std::string label = fieldText(info.Label);
    const std::string serial = fieldText(info.SerialNumber);
    // The reply is one struct holding a header and a nested device struct; both containers opened
    // here are closed at the end, inner first.
    int r = sd_bus_message_open_container(reply, 'r', "(yy)uttt((yy)ssss(yy)(yy)uuuuuuuuay)");
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_append(reply, "(yy)uttt", kModuleVersionMajor, kModuleVersionMinor, kModuleInfoConstant,
                              static_cast<uint64_t>(info.AlgSymCap), static_cast<uint64_t>(info.AlgAsymCap),
                              static_cast<uint64_t>(info.AlgHashCap));
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_open_container(reply, 'r', "(yy)ssss(yy)(yy)uuuuuuuuay");
    if (r < 0) {
        return r;
    }
    // The text fields go as the NUL-ended copies made above, not as the fixed arrays, which may
    // lack a NUL.
    r = sd_bus_message_append(reply, "(yy)ssss(yy)(yy)uuuuuuuu", info.Version.major, info.Version.minor,
                              manufacturer.c_str(), issuer.c_str(), label.c_str(), serial.c_str(), info.HWVersion.major,
                              info.HWVersion.minor, info.FirmwareVersion.major, info.FirmwareVersion.minor,
                              info.AlgSymCap, info.AlgAsymCap, info.AlgHashCap, info.DevAuthAlgId, info.TotalSpace,
                              info.FreeSpace, info.MaxECCBufferSize, info.MaxBufferSize);
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_append_array(reply, 'y', info.Reserved, sizeof info.Reserved);
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_close_container(reply);
    if (r < 0) {
        return r;
    }
    return sd_bus_message_close_container(reply);
}

int getInfo(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    int result = 0;
    // GetInfo is refused below YdrInit; when refuseBelowStatus reports true, its result is what
    // the handler returns.
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    DEVINFO info{};
    if (skfGetDevInfo(&info) != 0) {
        ydr_audit(kAuditInfo, "get module info failed\n");
        return replyErrorCode(call, kBusTokenFailure);
    }
    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    // From here the reply is held by BusMessagePtr, so an error return below sends the error code
    // instead of it.
    BusMessagePtr reply(raw);
    if (appendModuleInfo(reply.get(), info) < 0) {
        // Text fields the bus cannot carry (not UTF-8).
        ydr_audit(kAuditInfo, "get module info failed\n");
        return replyErrorCode(call, kBusTokenFailure);
    }
    ydr_audit(kAuditInfo, "get module info success\n");
    // A null bus sends the reply on the bus its call came from.
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int getState(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    ydr_audit(kAuditInfo, "get device state success\n");
    // GetState has no status check, so it answers even in YdrError.
    return sd_bus_reply_method_return(call, "u", static_cast<uint32_t>(getYdrStatus(context)));
}

int checkIntegrity(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    // A failed integrity check drops the module to YdrError, which also ends any user-PIN hold,
    // and the check's own code goes back as the error.
    const int r = selfIntegrityCheck();
    if (r != 0) {
        setYdrStatus(context, YdrError);
        ydr_audit(kAuditState, "ydr integrity check fail, ydr state: YdrError(1).\n");
        return replyErrorCode(call, r);
    }
    ydr_audit(kAuditInfo, "ydr integrity check success\n");
    return sd_bus_reply_method_return(call, "");
}

int getPinInfo(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    uint32_t pinType = 0;
    // The PIN type is read before the status check, so a malformed call gets a parse failure
    // whatever the status.
    const int r = sd_bus_message_read(call, "u", &pinType);
    if (r < 0) {
        return replyParseFailure(call, r);
    }
    int result = 0;
    // PIN information needs YdrWork, a higher status than GetInfo's YdrInit.
    if (refuseBelowStatus(call, context, YdrWork, kBusStatusBelowWork, &result)) {
        return result;
    }
    ULONG maxRetry = 0;
    ULONG remainRetry = 0;
    BOOL defaultPin = 0;
    // Types beyond int range are refused by the token layer as bad types.
    if (skfGetPINInfo(static_cast<int>(pinType), &maxRetry, &remainRetry, &defaultPin) != 0) {
        return replyErrorCode(call, kBusTokenFailure);
    }
    ydr_audit(kAuditSsp, "get PIN info success.\n");
    // The default-PIN flag is turned into 0 or 1 for the bus boolean.
    return sd_bus_reply_method_return(call, "uuub", kPinInfoConstant, maxRetry, remainRetry,
                                      static_cast<int>(defaultPin != 0));
}

// unique_ptr deleter that frees the names with the count splitDeviceNames reported, the null slot
// included.
struct StringArrayDeleter {
    unsigned count = 0;
    void operator()(char **array) const noexcept { freeStringArray(array, count); }
};

int listDevice(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    std::vector<char> list;
    // A failed enumeration answers with the token layer's own code, not kBusTokenFailure.
    const int c = skfEnumDev(&list);
    if (c != 0) {
        std::fprintf(stderr, "failed to enum dev: %d\n", c);
        return replyErrorCode(call, c);
    }
    unsigned count = 0;
    // The array ends in a null slot, which sd_bus_message_append_strv uses to find the last name.
    char **names = splitDeviceNames(list.data(), static_cast<unsigned>(list.size()), &count);
    if (names == nullptr) {
        ydr_audit(kAuditInfo, "get device list failed\n");
        std::fprintf(stderr, "failed to get dev list\n");
        return replyErrorCode(call, kBusTokenFailure);
    }
    // From here the names are freed on every return path.
    std::unique_ptr<char *, StringArrayDeleter> owned(names, StringArrayDeleter{count});

    sd_bus_message *raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0) {
        return r;
    }
    BusMessagePtr reply(raw);
    if (sd_bus_message_append_strv(reply.get(), names) < 0) {
        // A device name the bus cannot carry (not UTF-8).
        ydr_audit(kAuditInfo, "get device list failed\n");
        std::fprintf(stderr, "failed to get dev list\n");
        return replyErrorCode(call, kBusTokenFailure);
    }
    // The append has copied the names into the message, so they are freed before sending.
    owned.reset();
    ydr_audit(kAuditInfo, "get device list seccuss\n");
    return sd_bus_send(nullptr, reply.get(), nullptr);
}

int setDefaultDevice(sd_bus_message *call, void *userdata, sd_bus_error *) {
    auto *context = static_cast<ModuleContext *>(userdata);
    const char *name = nullptr;
    // name points into the call message and stays valid while the call does.
    const int r = sd_bus_message_read(call, "s", &name);
    if (r < 0) {
        return replyParseFailure(call, r);
    }
    int result = 0;
    if (refuseBelowStatus(call, context, YdrInit, kBusStatusBelowInit, &result)) {
        return result;
    }
    // The named reader is connected directly, without moduleMutex or a self-test, and the status
    // is left as it was.
    if (skfConnectDev(name) != 0) {
        ydr_audit(kAuditInfo, "set default device fail\n");
        return replyErrorCode(call, kBusTokenFailure);
    }
    ydr_audit(kAuditInfo, "set default device seccuss\n");
    return sd_bus_reply_method_return(call, "");
}

}  // namespace

// Copies each NUL-ended name out of the list into its own allocation and closes the array with a
// null slot, which *count includes.
char **splitDeviceNames(const char *list, unsigned size, unsigned *count) {
    char **names = nullptr;
    unsigned used = 0;
    auto fail = [&]() -> char ** {
        freeStringArray(names, used);
        return nullptr;
    };
    unsigned offset = 0;
    // For a list of size 2 that holds only the closing NULs, the loop takes nothing, and the array
    // is just the null slot, with a count of 1.
    while (list != nullptr && static_cast<unsigned long>(offset) + 2 < size) {
        auto **grown = static_cast<char **>(std::realloc(names, (used + 1) * sizeof(char *)));
        if (grown == nullptr) {
            return fail();
        }
        names = grown;
        // strnlen keeps the scan within size bytes; the copy gets its closing NUL from calloc.
        const std::size_t length = strnlen(list + offset, size - offset);
        names[used] = static_cast<char *>(std::calloc(length + 1, 1));
        if (names[used] == nullptr) {
            return fail();
        }
        std::memcpy(names[used], list + offset, length);
        ++used;
        std::printf("Device name: %s, size: %u\n", names[used - 1], used);
        // Stepping past the name and its NUL lands on the first byte of the next name.
        offset += static_cast<unsigned>(length) + 1;
    }
    auto **grown = static_cast<char **>(std::realloc(names, (used + 1) * sizeof(char *)));
    if (grown == nullptr) {
        return fail();
    }
    names = grown;
    names[used] = nullptr;
    *count = used + 1;
    return names;
}

// Frees count slots, so the closing null slot is passed to free too, which free accepts.
void freeStringArray(char **array, unsigned count) {
    if (array == nullptr) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        std::free(array[i]);
    }
    std::free(array);
}

// Every method is marked unprivileged, so sd-bus's own privilege check admits any caller; access
// then rests on the status checks in the handlers.
const sd_bus_vtable moduleObjectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetInfo", "", "((yy)uttt((yy)ssss(yy)(yy)uuuuuuuuay))", getInfo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetState", "", "u", getState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CheckIntegrity", "", "", checkIntegrity, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetPINInfo", "u", "uuub", getPinInfo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListDevice", "", "as", listDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetDefaultDevice", "s", "", setDefaultDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
