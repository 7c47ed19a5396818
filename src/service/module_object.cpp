// The module object: module and device information, the module's integrity,
// PIN information and the choice of token reader.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "device_names.h"
#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"
#include "token_switch.h"

namespace {

// Module version and the fixed fields of GetInfo and GetPINInfo.
constexpr uint8_t kModuleVersionMajor = 1;
constexpr uint8_t kModuleVersionMinor = 0;
constexpr uint32_t kModuleInfoConstant = 20;
constexpr uint32_t kPinInfoConstant = 8;

// A fixed-size character field of the device information, up to its first
// NUL (or the whole field when it holds none).
template <std::size_t N>
std::string fieldText(const CHAR (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Appends the GetInfo structure; fails on text the bus cannot carry (not
// UTF-8).
int appendModuleInfo(sd_bus_message *reply, const DEVINFO &info) {
    const std::string manufacturer = fieldText(info.Manufacturer);
    const std::string issuer = fieldText(info.Issuer);
    const std::string label = fieldText(info.Label);
    const std::string serial = fieldText(info.SerialNumber);
    int r = sd_bus_message_open_container(reply, 'r', "(yy)uttt((yy)ssss(yy)(yy)uuuuuuuuay)");
    if (r >= 0)
        r = sd_bus_message_append(reply, "(yy)uttt", kModuleVersionMajor, kModuleVersionMinor, kModuleInfoConstant,
                                  static_cast<uint64_t>(info.AlgSymCap), static_cast<uint64_t>(info.AlgAsymCap),
                                  static_cast<uint64_t>(info.AlgHashCap));
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'r', "(yy)ssss(yy)(yy)uuuuuuuuay");
    if (r >= 0)
        r = sd_bus_message_append(
            reply, "(yy)ssss(yy)(yy)uuuuuuuu", info.Version.major, info.Version.minor, manufacturer.c_str(),
            issuer.c_str(), label.c_str(), serial.c_str(), info.HWVersion.major, info.HWVersion.minor,
            info.FirmwareVersion.major, info.FirmwareVersion.minor, info.AlgSymCap, info.AlgAsymCap, info.AlgHashCap,
            info.DevAuthAlgId, info.TotalSpace, info.FreeSpace, info.MaxECCBufferSize, info.MaxBufferSize);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'y', info.Reserved, sizeof info.Reserved);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

struct StringArrayDeleter {
    unsigned count = 0;
    void operator()(char **array) const noexcept { freeStringArray(array, count); }
};
using StringArray = std::unique_ptr<char *, StringArrayDeleter>;

int getInfo(BusRequest &request) {
    if (!request.requireStatus())
        return request.result();
    DEVINFO info{};
    if (skfGetDevInfo(&info) != 0)
        return request.fail(kBusTokenFailure, {kAuditInfo, "get module info failed\n"});
    return request.replyWith({kAuditInfo, "get module info success\n"},
                             [&](sd_bus_message *reply) { return appendModuleInfo(reply, info); }, kBusTokenFailure,
                             {kAuditInfo, "get module info failed\n"});
}

int getState(BusRequest &request) {
    return request.reply({kAuditInfo, "get device state success\n"}, "u",
                         static_cast<uint32_t>(getYdrStatus(request.context())));
}

int checkIntegrity(BusRequest &request) {
    if (!request.requireStatus())
        return request.result();
    const IntegrityFinding finding = selfIntegrityFinding();
    const int r = finding.result;
    if (r != 0) {
        setYdrStatus(request.context(), YdrError);
        std::fprintf(stderr, "integrity check fail, ret=0x%x: %s\n", static_cast<unsigned>(r),
                     explainIntegrityFailure(finding).c_str());
        return request.fail(r, {kAuditState, "ydr integrity check fail, ydr state: YdrError(1).\n"});
    }
    return request.reply({kAuditInfo, "ydr integrity check success\n"}, "");
}

int getPinInfo(BusRequest &request) {
    uint32_t pinType = 0;
    if (!request.read("u", &pinType) || !request.requireStatus())
        return request.result();
    ULONG maxRetry = 0;
    ULONG remainRetry = 0;
    BOOL defaultPin = 0;
    // Types beyond int range are refused by the token layer as bad types.
    // A PIN the bus no longer presents shows no tries left.
    if (busPinInfo(request.context()->pinTries, static_cast<int>(pinType), &maxRetry, &remainRetry, &defaultPin) != 0)
        return request.fail(kBusTokenFailure);
    return request.reply({kAuditSsp, "get PIN info success.\n"}, "uuub", kPinInfoConstant, maxRetry, remainRetry,
                         static_cast<int>(defaultPin != 0));
}

int listDevice(BusRequest &request) {
    if (!request.requireStatus())
        return request.result();
    std::vector<char> list;
    const int c = skfEnumDev(&list);
    if (c != 0) {
        std::fprintf(stderr, "failed to enum dev: %d\n", c);
        return request.fail(c);
    }
    // The split fills `count`, which the owner's deleter needs: split first,
    // then build the owner (the arguments of one call are not ordered).
    unsigned count = 0;
    char **split = splitDeviceNames(list.data(), static_cast<unsigned>(list.size()), &count);
    StringArray names(split, StringArrayDeleter{count});
    if (!names) {
        std::fprintf(stderr, "failed to get dev list\n");
        return request.fail(kBusTokenFailure, {kAuditInfo, "get device list failed\n"});
    }
    // "seccuss" as written: log readers match the text as it is.
    return request.replyWith({kAuditInfo, "get device list seccuss\n"},
                             [&](sd_bus_message *reply) {
                                 const int r = sd_bus_message_append_strv(reply, names.get());
                                 if (r < 0)  // a device name the bus cannot carry (not UTF-8)
                                     std::fprintf(stderr, "failed to get dev list\n");
                                 return r;
                             },
                             kBusTokenFailure, {kAuditInfo, "get device list failed\n"});
}

int setDefaultDevice(BusRequest &request) {
    const char *name = nullptr;
    if (!request.read("s", &name) || !request.requireStatus())
        return request.result();
    if (switchToToken(request.context(), name) != kSwitchDone)
        return request.fail(kBusTokenFailure, {kAuditInfo, "set default device fail\n"});
    // "seccuss" as written: log readers match the text as it is.
    return request.reply({kAuditInfo, "set default device seccuss\n"}, "");
}

const BusMethod kMethods[] = {
    {"GetInfo", "", "((yy)uttt((yy)ssss(yy)(yy)uuuuuuuuay))", getInfo, kNeedsInit},
    {"GetState", "", "u", getState},
    {"CheckIntegrity", "", "", checkIntegrity, kNeedsInit},
    {"GetPINInfo", "u", "uuub", getPinInfo, kNeedsWork},
    {"ListDevice", "", "as", listDevice, kNeedsInit},
    // At YdrError too: a switch whose way back failed leaves the module
    // there, and the administrator's next switch is the way out.
    {"SetDefaultDevice", "s", "", setDefaultDevice, kLeadsOutOfError},
};

}  // namespace

const BusObjectEntry kModuleObject{"/org/zantor/Corvane1", "org.zantor.Corvane1", kMethods};
