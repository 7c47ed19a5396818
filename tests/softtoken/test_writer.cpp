// A second process for the token's tests. Modes:
//   burst NAME            change the token's state in a loop until killed
//   wrong-pins NAME N     present a wrong user PIN N times
//   try-lock NAME MS      try to lock the device for MS milliseconds
//   gen-random NAME LEN   draw LEN random bytes, printed in hex
// Prints the last SKF result as "rv=0x..." and exits 0 when the calls ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "skf.h"

namespace {

char kApp[] = "ENTERSAFE-ESPK";
char kAdminPin[] = "53535353";
char kUserPin[] = "86868686";
char kWrongPin[] = "00000000";

int report(ULONG rv) {
    std::printf("rv=0x%08X\n", rv);
    return 0;
}

int burst(HAPPLICATION app) {
    ULONG retries = 0;
    if (SKF_VerifyPIN(app, ADMIN_TYPE, kAdminPin, &retries) != SAR_OK)
        return 1;
    char burstFile[] = "burst";
    SKF_CreateFile(app, burstFile, 64, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT);
    // Carry on from the value an earlier writer left.
    BYTE current[64] = {};
    ULONG len = sizeof current;
    SKF_ReadFile(app, burstFile, 0, sizeof current, current, &len);
    for (unsigned i = current[0] + 1u;; ++i) {
        BYTE value[64];
        std::memset(value, static_cast<int>(i & 0xFF), sizeof value);
        SKF_WriteFile(app, burstFile, 0, value, sizeof value);
        std::string created = "tmp" + std::to_string(i % 4);
        std::string deleted = "tmp" + std::to_string((i + 2) % 4);
        SKF_CreateFile(app, created.data(), 100 + i % 50, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
        SKF_DeleteFile(app, deleted.data());
        SKF_VerifyPIN(app, USER_TYPE, kWrongPin, &retries);
        SKF_VerifyPIN(app, USER_TYPE, kUserPin, &retries);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG rv = SKF_ConnectDev(argv[2], &dev);
    if (rv == SAR_OK)
        rv = SKF_OpenApplication(dev, kApp, &app);
    if (rv != SAR_OK)
        return report(rv) + 1;
    if (mode == "burst")
        return burst(app);
    if (mode == "wrong-pins" && argc == 4) {
        ULONG retries = 0;
        for (int i = std::atoi(argv[3]); i > 0; --i)
            rv = SKF_VerifyPIN(app, USER_TYPE, kWrongPin, &retries);
        return report(rv);
    }
    if (mode == "try-lock" && argc == 4)
        return report(SKF_LockDev(dev, static_cast<ULONG>(std::atoi(argv[3]))));
    if (mode == "gen-random" && argc == 4) {
        ULONG len = static_cast<ULONG>(std::atoi(argv[3]));
        BYTE buf[256] = {};
        rv = SKF_GenRandom(dev, buf, len > sizeof buf ? sizeof buf : len);
        for (ULONG i = 0; i < len && i < sizeof buf; ++i)
            std::printf("%02x", buf[i]);
        std::printf("\n");
        return report(rv);
    }
    return 2;
}
