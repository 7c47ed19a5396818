// Handles that were never given out, were closed, or belong to something
// else are refused everywhere.
#include <functional>

#include "token_test_util.h"

using namespace tokentest;

namespace {

using Call = std::function<ULONG(HANDLE)>;

// A label used in failure messages, paired with a call that takes only the handle under test.
struct NamedCall {
    const char *name;
    Call call;
};

// One call of every handle-taking function, each given the handle under test.
std::vector<NamedCall> allCalls() {
    // Static outputs let the lambdas, which take only a handle, reach buffers that outlive
    // `allCalls`; 512 bytes covers the largest input length used below (180).
    static BYTE buf[512];
    static ULONG len;
    static DEVINFO info;
    static ECCPUBLICKEYBLOB pub;
    static ECCSIGNATUREBLOB sig;
    static FILEATTRIBUTE attr;
    static BLOCKCIPHERPARAM param;
    static ENVELOPEDKEYBLOB env;
    static HANDLE out;
    static BOOL flag;
    // Resets `len` to the buffer size before each call, so a length shrunk by an earlier call
    // never leaks into a later one.
    auto L = [] {
        len = sizeof buf;
        return &len;
    };
    return {
        {"GetDevInfo", [](HANDLE h) { return SKF_GetDevInfo(h, &info); }},
        {"LockDev", [](HANDLE h) { return SKF_LockDev(h, 0); }},
        {"UnlockDev", [](HANDLE h) { return SKF_UnlockDev(h); }},
        {"GenRandom", [](HANDLE h) { return SKF_GenRandom(h, buf, 8); }},
        {"OpenApplication", [](HANDLE h) { return SKF_OpenApplication(h, S(kApp), &out); }},
        {"DigestInit", [](HANDLE h) { return SKF_DigestInit(h, SGD_SM3, nullptr, nullptr, 0, &out); }},
        {"SetSymmKey", [](HANDLE h) { return SKF_SetSymmKey(h, buf, SGD_SMS4_ECB, &out); }},
        {"ECCVerify", [](HANDLE h) { return SKF_ECCVerify(h, &pub, buf, 32, &sig); }},
        {"ExtECCVerify", [](HANDLE h) { return SKF_ExtECCVerify(h, &pub, buf, 32, &sig); }},
        {"VerifyPIN", [](HANDLE h) { return SKF_VerifyPIN(h, USER_TYPE, S(kUserPin), &len); }},
        {"GetPINInfo", [](HANDLE h) { return SKF_GetPINInfo(h, USER_TYPE, &len, &len, &flag); }},
        {"CreateFile", [](HANDLE h) { return SKF_CreateFile(h, S("f"), 1, 0xFF, 0xFF); }},
        {"ReadFile", [L](HANDLE h) { return SKF_ReadFile(h, S("f"), 0, 1, buf, L()); }},
        {"GetFileInfo", [](HANDLE h) { return SKF_GetFileInfo(h, S("f"), &attr); }},
        {"EnumFiles", [L](HANDLE h) { return SKF_EnumFiles(h, nullptr, L()); }},
        {"OpenContainer", [](HANDLE h) { return SKF_OpenContainer(h, S("qiv"), &out); }},
        {"CloseApplication", [](HANDLE h) { return SKF_CloseApplication(h); }},
        {"ExportPublicKey", [L](HANDLE h) { return SKF_ExportPublicKey(h, TRUE, nullptr, L()); }},
        {"ECCSignData", [](HANDLE h) { return SKF_ECCSignData(h, buf, 32, &sig); }},
        {"GenECCKeyPair", [](HANDLE h) { return SKF_GenECCKeyPair(h, SGD_SM2_1, &pub); }},
        {"ImportECCKeyPair", [](HANDLE h) { return SKF_ImportECCKeyPair(h, &env); }},
        {"ExportCertificate", [L](HANDLE h) { return SKF_ExportCertificate(h, TRUE, nullptr, L()); }},
        {"ImportSessionKey", [](HANDLE h) { return SKF_ImportSessionKey(h, SGD_SMS4_ECB, buf, 180, &out); }},
        {"CloseContainer", [](HANDLE h) { return SKF_CloseContainer(h); }},
        {"EncryptInit", [](HANDLE h) { return SKF_EncryptInit(h, param); }},
        {"EncryptUpdate", [L](HANDLE h) { return SKF_EncryptUpdate(h, buf, 16, buf, L()); }},
        {"DecryptFinal", [L](HANDLE h) { return SKF_DecryptFinal(h, buf, L()); }},
        {"MacInit", [](HANDLE h) { return SKF_MacInit(h, &param, &out); }},
        {"MacUpdate", [](HANDLE h) { return SKF_MacUpdate(h, buf, 16); }},
        {"MacFinal", [L](HANDLE h) { return SKF_MacFinal(h, nullptr, L()); }},
        {"DigestUpdate", [](HANDLE h) { return SKF_DigestUpdate(h, buf, 16); }},
        {"DigestFinal", [L](HANDLE h) { return SKF_DigestFinal(h, nullptr, L()); }},
        {"CloseHandle", [](HANDLE h) { return SKF_CloseHandle(h); }},
        {"DisConnectDev", [](HANDLE h) { return SKF_DisConnectDev(h); }},
    };
}

}  // namespace

TEST_F(TokenTest, ForgedClosedAndStaleHandlesAreRefused) {
    // These values were never handed out; "stack address" is the address of this vector, a real
    // pointer but not a handle.
    std::vector<std::pair<std::string, HANDLE>> bad = {
        {"null", nullptr},
        {"one", reinterpret_cast<HANDLE>(1)},
        {"all ones", reinterpret_cast<HANDLE>(~uintptr_t(0))},
        {"made up", reinterpret_cast<HANDLE>(uintptr_t(0x7f00deadbeef))},
        {"stack address", reinterpret_cast<HANDLE>(&bad)},
    };
    // Handles that were real once.
    {
        // The session ends at the closing brace and disconnects, so every handle made inside it,
        // not only the key closed explicitly, is stale afterwards.
        Session s;
        s.loginUser();
        HANDLE key = nullptr, hash = nullptr, mac = nullptr;
        HCONTAINER c = s.containerWithSigningKey("qiv");
        BYTE k[16] = {};
        BLOCKCIPHERPARAM p{};
        ASSERT_EQ(SKF_SetSymmKey(s.dev, k, SGD_SMS4_ECB, &key), SAR_OK);
        ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
        // A MAC is started from the symmetric key handle, so `mac` also depends on the connection.
        ASSERT_EQ(SKF_MacInit(key, &p, &mac), SAR_OK);
        HANDLE closedKey = nullptr;
        // A second key is closed while its connection is still live, so it tests an explicit close
        // rather than a disconnect.
        ASSERT_EQ(SKF_SetSymmKey(s.dev, k, SGD_SMS4_ECB, &closedKey), SAR_OK);
        ASSERT_EQ(SKF_CloseHandle(closedKey), SAR_OK);
        bad.emplace_back("closed key", closedKey);
        // Everything made on a connection dies with it.
        bad.emplace_back("stale device", s.dev);
        bad.emplace_back("stale application", s.app);
        bad.emplace_back("stale container", c);
        bad.emplace_back("stale key", key);
        bad.emplace_back("stale hash", hash);
        bad.emplace_back("stale mac", mac);
    }
    // Every call is tried with every bad handle; each failure names both the call and the handle.
    for (const auto &call : allCalls())
        for (const auto &[what, handle] : bad)
            EXPECT_EQ(call.call(handle), SAR_INVALIDHANDLEERR) << call.name << " with " << what;
}

TEST_F(TokenTest, HandlesOfTheWrongKindAreRefused) {
    Session s;
    HCONTAINER c = s.containerWithSigningKey("qiv");
    BYTE k[16] = {};
    HANDLE key = nullptr, hash = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, k, SGD_SMS4_ECB, &key), SAR_OK);
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    // Each call is given every live handle that is not of its kind.
    struct Expect {
        const char *call;
        std::vector<HANDLE> accepted;
    };
    // One live handle of each of the five kinds.
    std::vector<HANDLE> live = {s.dev, s.app, c, key, hash};
    // For the listed calls, the accepted handles are skipped and every other live handle must be
    // refused; `CloseHandle` takes only keys and hashes.
    std::vector<Expect> kinds = {
        {"GetDevInfo", {s.dev}},  {"GenRandom", {s.dev}},  {"GetPINInfo", {s.app}},      {"EnumFiles", {s.app}},
        {"ExportPublicKey", {c}}, {"ECCSignData", {c}},    {"EncryptInit", {key}},       {"MacInit", {key}},
        {"DigestUpdate", {hash}}, {"DigestFinal", {hash}}, {"CloseHandle", {key, hash}},
    };
    auto calls = allCalls();
    for (const auto &kind : kinds) {
        // Finds the call by name; the assert catches a name that `allCalls` does not have, and
        // `calls` outlives the pointer.
        const NamedCall *call = nullptr;
        for (const auto &nc : calls)
            if (std::string(nc.name) == kind.call)
                call = &nc;
        ASSERT_NE(call, nullptr) << kind.call;
        for (HANDLE h : live) {
            if (std::find(kind.accepted.begin(), kind.accepted.end(), h) != kind.accepted.end())
                continue;
            EXPECT_EQ(call->call(h), SAR_INVALIDHANDLEERR) << kind.call;
        }
    }
    // Closing a device or container through `CloseHandle`, a container close given an application,
    // and a disconnect given an application are all refused.
    EXPECT_EQ(SKF_CloseHandle(s.dev), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseHandle(c), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_CloseContainer(s.app), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DisConnectDev(s.app), SAR_INVALIDHANDLEERR);
}
