// corvane_provision_token [--pre-init]: provisions the inserted software
// token of ES3000GM_STATE_DIR as the tests do (administrator PIN
// kTestAdminPin, user PIN kTestUserPin, placeholder CA files), initialised
// or, with --pre-init, without the initialisation marker.
#include <cstdio>
#include <cstring>

#include "corvane_harness.h"

int main(int argc, char **argv) {
    const bool preInit = argc > 1 && std::strcmp(argv[1], "--pre-init") == 0;
    const int result =
        bustest::provisionToken(preInit ? bustest::TokenSetup::PreInitialised : bustest::TokenSetup::Initialised);
    if (result != 0) {
        std::fprintf(stderr, "provisioning failed: %d\n", result);
        return 1;
    }
    std::printf("administrator PIN %s, user PIN %s\n", bustest::kTestAdminPin, bustest::kTestUserPin);
    return 0;
}
