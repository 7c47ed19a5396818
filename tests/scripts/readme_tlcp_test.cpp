// README.md's TLCP example ("A TLCP channel" under "Calling the daemon") as
// a user runs it: the GmSSL peer's PKI and TLCP echo server, scripts/run.sh
// with the client credentials and the key's password, then the example
// client's line from a second terminal, whose line must come back as the
// server's echo. The test gives the first line's folders and port values
// of its own, the banner's bus address and its port to the client's line,
// and runs scripts/run-daemon.sh on this build for scripts/run.sh (which
// installs and builds, then runs it with the same options).
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gmssl_peer.h"
#include "process_util.h"
#include "temp_dir.h"

namespace {

using bustest::ChildProcess;

// The word (up to white space) after the first `key` in `text`, past any
// blanks when `skipBlanks`; "" when there is none.
std::string wordAfter(const std::string &text, const std::string &key, bool skipBlanks = true) {
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    while (skipBlanks && at < text.size() && text[at] == ' ')
        ++at;
    const std::size_t end = text.find_first_of(" \t\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The code blocks (indented lines, without the indentation) of the README
// section that starts with `heading`, one string each.
std::vector<std::string> codeBlocks(const std::string &heading) {
    std::ifstream readme(README_PATH);
    std::vector<std::string> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("#", 0) == 0) {
            inSection = line == heading;
            inBlock = false;
            continue;
        }
        if (!inSection)
            continue;
        if (line.rfind("    ", 0) == 0) {
            if (!inBlock)
                blocks.emplace_back();
            inBlock = true;
            blocks.back() += line.substr(4) + "\n";
        } else if (!line.empty()) {
            inBlock = false;
        }
    }
    return blocks;
}

// The variables the line assigns ("a=1 b=2"), by name.
std::map<std::string, std::string> assignments(const std::string &line) {
    std::map<std::string, std::string> values;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            return {};
        values[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return values;
}

// `text` with every `from` replaced by `to`; *count is how many.
std::string replaced(std::string text, const std::string &from, const std::string &to, int *count) {
    *count = 0;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++*count;
    }
    return text;
}

TEST(ReadmeTlcp, TheSequenceRunsAsWritten) {
    if (!RUN_DAEMON_USABLE)
        GTEST_SKIP() << "the programs of this build use the vendor's token library";
    const testsupport::GmsslPeer peer;
    if (!peer.available())
        GTEST_SKIP() << "no GmSSL peer, which the README's TLCP example uses";

    const auto blocks = codeBlocks("### A TLCP channel");
    ASSERT_EQ(blocks.size(), 2u) << "the set-up block and the client's line";
    const std::string &setUp = blocks[0];
    const std::string firstLine = setUp.substr(0, setUp.find('\n'));
    const auto readmeValues = assignments(firstLine);
    ASSERT_EQ(readmeValues.size(), 3u) << firstLine;
    ASSERT_EQ(readmeValues.count("peer") + readmeValues.count("pki") + readmeValues.count("port"), 3u) << firstLine;

    testsupport::TempDir dir("readme-tlcp");
    const int port = testsupport::freeLoopbackPort();
    ASSERT_GT(port, 0);
    int runs = 0;
    const std::string script =
        "cd " + testsupport::shellQuoted(SOURCE_DIR) + "\n" + "peer=" + testsupport::shellQuoted(peer.dir()) +
        " pki=" + testsupport::shellQuoted(dir.file("pki")) + " port=" + std::to_string(port) + "\n" +
        replaced(setUp.substr(firstLine.size() + 1), "scripts/run.sh ", "scripts/run-daemon.sh ", &runs);
    ASSERT_EQ(runs, 1) << setUp;
    dir.write("set-up.sh", script);

    ChildProcess setUpRun;
    const std::string out = dir.file("set-up.out");
    const std::string err = dir.file("set-up.err");
    ASSERT_TRUE(setUpRun.start({"/bin/bash", dir.file("set-up.sh")},
                               {{"BUILD_DIR", RUN_DAEMON_BUILD_DIR}, {"TMPDIR", dir.path()}}, out, err));
    const auto serverLog = [&] { return testsupport::TempDir::read(dir.file("pki/server.log")); };
    ASSERT_TRUE(bustest::waitUntil([&] { return bustest::readFile(out).find("Ctrl-C stops") != std::string::npos; },
                                   std::chrono::seconds(90)))
        << script << bustest::readFile(out) << bustest::readFile(err) << serverLog();
    const std::string banner = bustest::readFile(out);
    const std::string address = wordAfter(banner, "bus address:");
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << banner;

    // The client's line, with the banner's address and the test's port.
    std::string client = blocks[1];
    int addresses = 0;
    int ports = 0;
    client = replaced(client, "--address=unix:path=/tmp/qiv-corvane-run.XXXXXX/bus.sock",
                      "--address=" + address, &addresses);
    client =
        replaced(client, "--port=" + readmeValues.at("port") + " ", "--port=" + std::to_string(port) + " ", &ports);
    ASSERT_EQ(addresses, 1) << blocks[1];
    ASSERT_EQ(ports, 1) << "the client's port is the server's: " << blocks[1];
    const std::string line = wordAfter(blocks[1], "--line=", false);
    ASSERT_FALSE(line.empty()) << blocks[1];

    ChildProcess clientRun;
    const std::string clientOut = dir.file("client.out");
    ASSERT_TRUE(clientRun.start({"/bin/sh", "-c", "cd " + testsupport::shellQuoted(SOURCE_DIR) + " && " + client}, {},
                                clientOut, clientOut));
    EXPECT_EQ(clientRun.waitExit(std::chrono::seconds(60)), 0)
        << client << bustest::readFile(clientOut) << bustest::readFile(err) << serverLog();
    const std::string answer = bustest::readFile(clientOut);
    EXPECT_NE(answer.find("echo: " + line + "\n"), std::string::npos) << answer << serverLog();
    EXPECT_NE(answer.find("TLCP.Close: channel 1 closed\n"), std::string::npos) << answer;

    // Ctrl-C stops run.sh; the server, a background job, goes with the rest
    // of the group ("kill %1").
    ASSERT_EQ(::kill(-setUpRun.pid(), SIGINT), 0);
    EXPECT_EQ(setUpRun.waitExit(std::chrono::seconds(30)), 0) << bustest::readFile(err);
    EXPECT_NE(bustest::readFile(out).find("stopped; removed "), std::string::npos) << bustest::readFile(err);
    setUpRun.stop();
}

}  // namespace
