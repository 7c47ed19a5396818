// State and settings files that someone tampered with: refused cleanly,
// never a hang, an unbounded read or a wrapped space count.
#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "crypto/sm3.h"
#include "fs_util.h"
#include "state_paths.h"
#include "token_state.h"
#include "token_test_util.h"

using namespace tokentest;
using namespace std::chrono_literals;

namespace {

std::string stateFile(const testsupport::SoftTokenEnv &env) {
    return softtoken::TokenPaths(env.stateDir(), kDevice).stateFile();
}

softtoken::TokenState loadState(const testsupport::SoftTokenEnv &env) {
    softtoken::UniqueFd fd = softtoken::openForReading(stateFile(env));
    std::vector<uint8_t> bytes;
    softtoken::TokenState state;
    EXPECT_TRUE(fd.valid() && softtoken::readAll(fd.get(), &bytes, softtoken::kMaxStateFileSize) &&
                softtoken::parseTokenState(bytes, &state));
    return state;
}

// Replaces the state with a well-formed one (intact check value included)
// that the token itself would never write.
void storeState(const testsupport::SoftTokenEnv &env, const softtoken::TokenState &state) {
    auto bytes = softtoken::serializeTokenState(state);
    ASSERT_TRUE(softtoken::writeFileAtomically(stateFile(env), bytes.data(), bytes.size()));
}

}  // namespace

TEST_F(TokenTest, PinHashingCostFromTheStateFileIsBounded) {
    Session s;
    ASSERT_TRUE(s.ok());
    const softtoken::TokenState original = loadState(env);
    for (uint32_t iterations : {0u, softtoken::kMaxPinIterations + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(iterations);
        softtoken::TokenState state = original;
        state.pins[softtoken::kUserPin].iterations = iterations;
        storeState(env, state);
        ULONG max = 0, remaining = 0;
        BOOL isDefault = FALSE;
        EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_FILEERR);
    }
    storeState(env, original);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
}

TEST_F(TokenTest, OverfullStateLeavesNoSpace) {
    Session s;
    ASSERT_TRUE(s.ok());
    softtoken::TokenState state = loadState(env);
    state.files["big"].data.assign(softtoken::kTotalSpace + 1, 0);
    state.files["big"].readRights = state.files["big"].writeRights = SECURE_ANYONE_ACCOUNT;
    storeState(env, state);

    EXPECT_EQ(SKF_CreateFile(s.app, S("x"), 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_NO_ROOM);
    DEVINFO info{};
    ASSERT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    ULONG freeSpace = info.FreeSpace;  // packed: no reference to the field
    EXPECT_EQ(freeSpace, 0u);
}

TEST(SoftTokenFiles, ReadAllTakesOnlyBoundedRegularFiles) {
    testsupport::SoftTokenEnv env;
    std::string path = env.stateDir() + "/data";
    std::vector<uint8_t> data(40000, 7);
    ASSERT_TRUE(softtoken::writeFileAtomically(path, data.data(), data.size()));
    softtoken::UniqueFd fd = softtoken::openForReading(path);
    ASSERT_TRUE(fd.valid());
    std::vector<uint8_t> read;
    EXPECT_TRUE(softtoken::readAll(fd.get(), &read, data.size()));
    EXPECT_EQ(read, data);
    EXPECT_FALSE(softtoken::readAll(fd.get(), &read, data.size() - 1));

    std::string fifo = env.stateDir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    softtoken::UniqueFd pipe = softtoken::openForReading(fifo);
    ASSERT_TRUE(pipe.valid()) << "opening a FIFO must not wait for a writer";
    EXPECT_FALSE(softtoken::readAll(pipe.get(), &read, 1024));
}

TEST_F(TokenTest, FifoInPlaceOfAFileBlocksNoCall) {
    Session s;
    ASSERT_TRUE(s.ok());
    std::string control = softtoken::controlFileOf(env.stateDir());
    std::remove(control.c_str());
    ASSERT_EQ(mkfifo(control.c_str(), 0600), 0);
    ULONG size = 0;
    ULONG rv = SAR_FAIL;
    ASSERT_TRUE(returnsWithin(10s, [&] { rv = SKF_EnumDev(TRUE, nullptr, &size); }));
    EXPECT_EQ(rv, SAR_OK);
    EXPECT_GT(size, 0u);
    ASSERT_EQ(unlink(control.c_str()), 0);

    ASSERT_EQ(unlink(stateFile(env).c_str()), 0);
    ASSERT_EQ(mkfifo(stateFile(env).c_str(), 0600), 0);
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    ASSERT_TRUE(returnsWithin(10s, [&] { rv = SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault); }));
    EXPECT_EQ(rv, SAR_FILEERR);
}

// The writer puts files and containers in the order of their names, each
// once. A state whose names repeat (the later entry would replace the
// earlier one) or come out of order is damaged, not taken as another state.
TEST(SoftTokenState, NamesOutOfOrderOrRepeatedAreRefused) {
    softtoken::TokenState state;
    state.pins[0].iterations = state.pins[1].iterations = 1;
    state.files["fa"].data = {1};
    state.files["fb"].data = {2};
    state.containers["ca"] = {};
    state.containers["cb"] = {};
    const std::vector<uint8_t> good = softtoken::serializeTokenState(state);
    softtoken::TokenState parsed;
    ASSERT_TRUE(softtoken::parseTokenState(good, &parsed));
    EXPECT_EQ(softtoken::serializeTokenState(parsed), good);

    // Renames one entry in the serial form ("fa" -> "fc", say) and seals
    // the result again with a valid check value.
    auto renamed = [&](const std::string &from, const std::string &to) {
        std::vector<uint8_t> body(good.begin(), good.end() - SM3_DIGEST_SIZE);
        auto at = std::search(body.begin(), body.end(), from.begin(), from.end());
        EXPECT_NE(at, body.end());
        std::copy(to.begin(), to.end(), at);
        uint8_t digest[SM3_DIGEST_SIZE];
        sm3_digest(body.data(), body.size(), digest);
        body.insert(body.end(), digest, digest + sizeof digest);
        return body;
    };
    const struct {
        const char *from;
        const char *to;
    } cases[] = {{"fa", "fc"}, {"fb", "fa"}, {"ca", "cc"}, {"cb", "ca"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_FALSE(softtoken::parseTokenState(renamed(c.from, c.to), &parsed));
    }
}
