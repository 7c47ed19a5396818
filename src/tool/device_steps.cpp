// The device steps shared by the commands and the exercise.
#include <cstdio>
#include <cstring>
#include <vector>

#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"

int dev_enum_test() {
    std::vector<char> nameList;
    const int ret = skfEnumDev(&nameList);
    // The list as one string shows its first name only; a failed
    // enumeration has no list and shows nothing.
    const char *names = nameList.empty() ? "" : nameList.data();
    const int shown = nameList.empty() ? 0 : static_cast<int>(strnlen(names, nameList.size()));
    std::printf("skf enum devlist %.*s ret: 0x%x\n", shown, names, static_cast<unsigned>(ret));
    return ret;
}

int dev_connect_test() {
    const int ret = skfConnectDev(kSkfDefaultDeviceName);
    std::printf("skf init ret: 0x%x\n", static_cast<unsigned>(ret));
    return ret;
}

int dev_close_test() {
    const int ret = skfDisconnectDev();
    std::printf("skf close ret: 0x%x\n", static_cast<unsigned>(ret));
    return ret;
}
