// Preloaded into the daemon under test: holds every SKF_GenRandom call
// while the file named by CORVANE_TOKEN_GATE_FILE exists, so a test can
// keep a self-test running (it starts by drawing random numbers) for as
// long as it needs. The call then goes on to the token library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "skf.h"

extern "C" __attribute__((visibility("default"))) ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom,
                                                                      ULONG ulRandomLen) {
    using GenRandomFn = ULONG (*)(DEVHANDLE, BYTE *, ULONG);
    static const auto next = reinterpret_cast<GenRandomFn>(dlsym(RTLD_NEXT, "SKF_GenRandom"));
    if (const char *gate = std::getenv("CORVANE_TOKEN_GATE_FILE")) {
        while (::access(gate, F_OK) == 0) {
            ::usleep(10000);
        }
    }
    if (next == nullptr) {
        return SAR_FAIL;
    }
    return next(hDev, pbRandom, ulRandomLen);
}
