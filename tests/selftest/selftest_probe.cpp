// Child program of the integration tests: runs the self-integrity check, or
// the whole self-test against the token named by the environment, on its
// own executable, and prints the result.
//   selftest_probe integrity   prints "integrity=0x<code>"
//   selftest_probe selftest    prints the tests' lines, then "selfTest=0x<code>"
#include <cstdio>
#include <cstring>

#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "integrity") == 0) {
        std::printf("integrity=0x%x\n", selfIntegrityCheck());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "selftest") == 0) {
        const int connected = skfConnectDev(nullptr);
        if (connected != kSkfOk) {
            std::printf("connect=%d\n", connected);
            return 1;
        }
        const int result = selfTest();
        std::printf("selfTest=0x%x\n", result);
        skfDisconnectDev();
        return 0;
    }
    std::fprintf(stderr, "usage: %s integrity|selftest\n", argv[0]);
    return 2;
}
