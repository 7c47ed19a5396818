// Exercise steps on the device: information, random numbers, events.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "byte_print.h"
#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"

namespace {

// Number of random bytes requested and printed.
constexpr ULONG kRandomLength = 256;

// A fixed-size text field of the device information, which the token need
// not terminate.
template <std::size_t N>
void printField(const char *label, const CHAR (&field)[N]) {
    // The precision limits the print to the field's N bytes, so a field that fills them without a
    // terminator is shown whole and nothing past it is read.
    std::printf("%s: %.*s\n", label, static_cast<int>(strnlen(field, N)), field);
}

// Converts for the %d prints; values above INT_MAX show as negative numbers.
int asSigned(ULONG value) { return static_cast<int>(value); }

}  // namespace

int dev_info_test() {
    DEVINFO info{};
    const int ret = skfGetDevInfo(&info);
    if (ret != 0) {
        std::printf("failed to get dev info\n");
        return ret;
    }
    std::printf("Followling is info about the device: ");
    // Printed as one number, major plus 256 times minor: major 1 and minor 2 print 513.
    std::printf("Version: %d\n", info.Version.major + 256 * info.Version.minor);
    printField("Manufacturer", info.Manufacturer);
    printField("Issuer", info.Issuer);
    printField("Label", info.Label);
    printField("SerialNumber", info.SerialNumber);
    std::printf("Hardware Version: %d.%d\n", info.HWVersion.major, info.HWVersion.minor);
    std::printf("Firmware Version: %d.%d\n", info.FirmwareVersion.major, info.FirmwareVersion.minor);
    std::printf("TotalSpace: %d\n", asSigned(info.TotalSpace));
    std::printf("FreeSpace: %d\n\n", asSigned(info.FreeSpace));
    std::printf("AlgSymCap : %d\n", asSigned(info.AlgSymCap));
    std::printf("AlgAsymCap : %d\n", asSigned(info.AlgAsymCap));
    std::printf("AlgHashCap : %d\n", asSigned(info.AlgHashCap));
    std::printf("DevAuthAlgId : %d\n", asSigned(info.DevAuthAlgId));
    std::printf("MaxECCBufferSize : %d\n", asSigned(info.MaxECCBufferSize));
    std::printf("MaxBufferSize : %d\n", asSigned(info.MaxBufferSize));
    return 0;
}

int gen_random_test() {
    uint8_t random[kRandomLength] = {};
    const int ret = skfGenRandom(random, kRandomLength);
    if (ret != 0) {
        std::printf("failed to gen random");
        return ret;
    }
    std::printf("random: ");
    // Bytes are printed without padding, so a byte below 0x10 takes one digit and the line length
    // varies.
    printBytesHex(random, kRandomLength);
    std::printf("\n");
    return 0;
}

int dev_event_wait_test() {
    std::optional<std::string> devName;
    const int event = skfWaitForDevEvent(&devName, 0);
    // When devName holds no name, "(null)" is printed in its place.
    std::printf("event! dev:%s， state:%d\n", devName ? devName->c_str() : "(null)", event);
    devName.reset();
    // On state 1 the default device is connected again; that result is only printed, and the step
    // returns 0 whatever happened.
    if (event == 1)
        dev_connect_test();
    return 0;
}

int dev_event_cancel_test() {
    const int ret = skfWaitForDevEvent(nullptr, 1);
    // Only a return of 0 counts as cancelled; the value is passed back to the caller either way.
    if (ret == 0)
        std::printf("cancel event!\n");
    else
        std::printf("failed to cancel dev event, ret:%d\n", ret);
    return ret;
}
