// "tlcp" loads TLCP client credentials made by the independent GmSSL peer
// onto the token, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gmssl_peer.h"
#include "skf/skf_wrapper.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

class TlcpPeer : public ToolTest {};

TEST_F(TlcpPeer, ImportsTheCredentialsOfTheGmsslPeer) {
    const testsupport::TempDir pki("gmssl-pki");
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer";
    std::string made;
    ASSERT_EQ(peer.makePki(pki.path(), &made), 0) << made;

    // The client's encrypted signing key, its certificate and the CA.
    const std::string sources[3] = {pki.file("client_sign_key.pem"), pki.file("client_sign_cert.pem"),
                                    pki.file("ca.pem")};
    std::string expected[3];
    for (int i = 0; i < 3; ++i) {
        expected[i] = testsupport::TempDir::read(sources[i]);
        ASSERT_FALSE(expected[i].empty()) << sources[i];
        const std::string target = config_.tlcpFilePath(i + 1);
        std::filesystem::copy_file(sources[i], target, std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_NE(expected[0].find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(initialisedToken());
    const ToolRun run = tool({"tlcp", kFactoryAdminPin});
    EXPECT_EQ(run.out, "skf enum devlist ES3000GM VCR 1 ret: 0x0\nskf init ret: 0x0\nsuccess to import tlcp ret=0x0\n");
    EXPECT_EQ(run.status, 0) << run.err;

    // Read back through the token access layer: every byte but the last,
    // which the read turns into the terminator.
    ASSERT_EQ(skfConnectDev(nullptr), kSkfOk);
    for (int type = 1; type <= 3; ++type) {
        SkfBytes data;
        ASSERT_EQ(skfExportTLCPFile(type, &data), kSkfOk);
        const std::string &file = expected[type - 1];
        ASSERT_EQ(data.size(), file.size());
        EXPECT_EQ(std::string(data.begin(), data.end() - 1), file.substr(0, file.size() - 1)) << type;
    }
    EXPECT_EQ(skfDisconnectDev(), kSkfOk);
}

}  // namespace
}  // namespace tooltest
