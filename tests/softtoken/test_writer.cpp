// A second process for the token's tests. Modes:
//   churn NAME LOG FIRST  change the token's state in a loop until killed,
//                         logging each change (token_churn.h)
//   check NAME PROBE      look at a token after a writer was killed
//   wrong-pins NAME N     present a wrong user PIN N times
//   try-lock NAME MS      try to lock the device for MS milliseconds
//   gen-random NAME LEN   draw LEN random bytes, printed in hex
// Prints the last SKF result as "rv=0x..." and exits 0 when the calls ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "skf.h"
#include "token_churn.h"

namespace {

char kApp[] = "ENTERSAFE-ESPK";
char kUserPin[] = "86868686";
char kWrongPin[] = "00000000";

int report(ULONG rv) {
    std::printf("rv=0x%08X\n", rv);
    return 0;
}

// A fresh process's look at a token after a writer died: the snapshot
// ("B "), then whether the device lock can be taken, the user PIN
// verified, the signing key pair used, and a file written and read back
// under that lock, then the snapshot again ("A ").
int check(DEVHANDLE dev, HAPPLICATION app, const std::string &probeHex) {
    tokentest::printTokenSnapshot(app, "B ");
    ULONG rv = SKF_LockDev(dev, 3000);
    std::printf("lock %s\n", rv == SAR_OK ? "ok" : "refused");
    ULONG retries = 0;
    std::printf("pin %s\n", SKF_VerifyPIN(app, USER_TYPE, kUserPin, &retries) == SAR_OK ? "ok" : "refused");

    char keysName[] = "keys";
    HCONTAINER keys = nullptr;
    ECCPUBLICKEYBLOB pub{};
    ULONG len = sizeof pub;
    if (SKF_OpenContainer(app, keysName, &keys) == SAR_OK &&
        SKF_ExportPublicKey(keys, TRUE, reinterpret_cast<BYTE *>(&pub), &len) == SAR_OK) {
        BYTE digest[32];
        std::memset(digest, 0x5A, sizeof digest);
        ECCSIGNATUREBLOB sig{};
        const bool works = SKF_ECCSignData(keys, digest, sizeof digest, &sig) == SAR_OK &&
                           SKF_ECCVerify(dev, &pub, digest, sizeof digest, &sig) == SAR_OK;
        std::printf("keypair %s\n", works ? "ok" : "broken");
    } else {
        std::printf("keypair none\n");
    }
    if (keys != nullptr)
        SKF_CloseContainer(keys);

    BYTE probe[8] = {};
    for (size_t i = 0; i < sizeof probe && 2 * i + 1 < probeHex.size(); ++i)
        probe[i] = static_cast<BYTE>(std::stoi(probeHex.substr(2 * i, 2), nullptr, 16));
    char probeName[] = "probe";
    BYTE back[8] = {};
    len = sizeof back;
    const bool probed = SKF_WriteFile(app, probeName, 0, probe, sizeof probe) == SAR_OK &&
                        SKF_ReadFile(app, probeName, 0, sizeof back, back, &len) == SAR_OK && len == sizeof back &&
                        std::memcmp(back, probe, sizeof back) == 0;
    std::printf("probe %s\n", probed ? "ok" : "failed");
    SKF_UnlockDev(dev);
    tokentest::printTokenSnapshot(app, "A ");
    return rv == SAR_OK ? 0 : 1;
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
    if (mode == "churn" && argc == 5)
        return tokentest::churnToken(dev, app, argv[3], std::strtoull(argv[4], nullptr, 10));
    if (mode == "check" && argc == 4)
        return check(dev, app, argv[3]);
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
