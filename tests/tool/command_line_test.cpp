// The command line and the settings of ydr-init, in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "crypto/hex.h"
#include "crypto/skf_records.h"
#include "output_capture.h"
#include "skf_test_support.h"
#include "tool_settings.h"

namespace {

// One row of the parse table: the arguments after the program name, the command they must give,
// and whether a PIN argument must come back set.
struct ParseCase {
    std::vector<std::string> args;  // after the program name
    ToolCommand command;
    bool hasPin;
};

// As the table holds it, command words match exactly and by case ("Help" and "init " are Invalid).
// Init, reset, preinit and tlcp need a second argument, which becomes the PIN: 255 characters or
// an empty string are taken, while 256 turns the whole line Invalid with no PIN. Arguments after
// the PIN, or after self, are ignored.
TEST(CommandLine, CommandWordsAndPinArguments) {
    const std::string longest(255, '7');
    const std::string tooLong(256, '7');
    const ParseCase cases[] = {
        {{}, ToolCommand::Exercise, false},
        {{"init", "53535353"}, ToolCommand::Init, true},
        {{"reset", "53535353"}, ToolCommand::Reset, true},
        {{"preinit", "53535353", "extra"}, ToolCommand::PreInit, true},
        {{"tlcp", longest}, ToolCommand::Tlcp, true},
        {{"tlcp", ""}, ToolCommand::Tlcp, true},
        {{"self", "extra"}, ToolCommand::Self, false},
        {{"random"}, ToolCommand::Random, false},
        {{"help"}, ToolCommand::Help, false},
        {{"Help"}, ToolCommand::Invalid, false},
        {{"init "}, ToolCommand::Invalid, false},
        {{"initialize", "53535353"}, ToolCommand::Invalid, false},
        {{"init"}, ToolCommand::Invalid, false},
        {{"reset", tooLong}, ToolCommand::Invalid, false},
    };
    for (const ParseCase &c : cases) {
        // argv points into the strings of c.args, which live until the end of this iteration, so
        // the pinArgument pointer is still readable at the check below.
        std::vector<const char *> argv = {"ydr-init"};
        for (const std::string &arg : c.args)
            argv.push_back(arg.c_str());
        // Only the first word labels a failure, so a 255-character PIN is never printed.
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.command, c.command) << shown;
        EXPECT_EQ(line.pinArgument != nullptr, c.hasPin) << shown;
        if (c.hasPin) {
            // The PIN is compared by content, so this holds whether the parser copies the argument
            // or points at it.
            EXPECT_STREQ(line.pinArgument, c.args[1].c_str()) << shown;
        }
    }
}

// For each of the four settings there are four cases. Unset gives the built-in PIN and a set value
// replaces it. An empty or 256-character value falls back to the built-in and prints a message
// naming the variable.
TEST(PinSettings, DefaultsAndOverrides) {
    struct Setting {
        const char *variable;
        void (*read)(PinText *);
        const char *builtIn;
    };
    const Setting settings[] = {
        {kInitialAdminPinEnv, initialAdminPin, "53535353"},
        {kInitialUserPinEnv, initialUserPin, "86868686"},
        {kInterimAdminPinEnv, interimAdminPin, "474747"},
        {kInterimUserPinEnv, interimUserPin, "909090"},
    };
    // All '1's, so the check for "1111" catches any echo of the rejected value in the message.
    const std::string tooLong(256, '1');
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.variable);
        // One PinText serves every read, so each read must overwrite the one before. After "2468",
        // a rejected value must still give back the built-in.
        PinText pin;
        {
            skftest::ScopedEnv unset(s.variable, nullptr);
            s.read(&pin);
            EXPECT_STREQ(pin.c_str(), s.builtIn);
        }
        {
            skftest::ScopedEnv set(s.variable, "2468");
            s.read(&pin);
            EXPECT_STREQ(pin.c_str(), "2468");
        }
        for (const std::string &bad : {std::string(), tooLong}) {
            skftest::ScopedEnv set(s.variable, bad.c_str());
            testsupport::StderrCapture capture;
            s.read(&pin);
            const std::string err = capture.take();
            EXPECT_STREQ(pin.c_str(), s.builtIn);
            EXPECT_NE(err.find(s.variable), std::string::npos);
            EXPECT_EQ(err.find("1111"), std::string::npos);
        }
    }
}

// 255 characters fit. A 256-character assign fails and leaves the text empty, not holding the
// earlier 255 'a's. A null pointer is refused.
TEST(PinText, HoldsAtMost255Characters) {
    PinText pin;
    EXPECT_TRUE(pin.assign(std::string(255, 'a').c_str()));
    EXPECT_EQ(std::string(pin.c_str()), std::string(255, 'a'));
    EXPECT_FALSE(pin.assign(std::string(256, 'a').c_str()));
    EXPECT_STREQ(pin.c_str(), "");
    EXPECT_FALSE(pin.assign(nullptr));
}

// With the variable unset, the private blob must decode to a key whose public point equals the
// public blob, lies on the curve, and both blobs carry BitLen 256.
TEST(ExerciseKeySetting, TheBuiltInKeyIsAValidPair) {
    skftest::ScopedEnv unset(kExerciseKeyEnv, nullptr);
    ECCPRIVATEKEYBLOB privateKey{};
    ECCPUBLICKEYBLOB publicKey{};
    ASSERT_TRUE(exerciseKeyPair(&privateKey, &publicKey));
    SM2_KEY fromPrivate;
    ASSERT_TRUE(skf_records::blobToPrivateKey(privateKey, &fromPrivate));
    SM2_POINT point{};
    ASSERT_TRUE(skf_records::blobToPoint(publicKey, &point));
    EXPECT_EQ(sm2_point_is_on_curve(&point), 1);
    EXPECT_EQ(std::memcmp(&point, &fromPrivate.public_key, sizeof point), 0);
    EXPECT_EQ(privateKey.BitLen, 256u);
    EXPECT_EQ(publicKey.BitLen, 256u);
}

// Only d itself, in either case of hex, is used. The other four settings are a wrong length or
// contain a space; each falls back to another key with a message.
TEST(ExerciseKeySetting, AConfiguredKeyIsUsedWhenValid) {
    const std::string d = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8";
    struct Case {
        std::string setting;
        bool used;
    };
    const Case cases[] = {
        {d, true},
        {"3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8", true},
        {d.substr(2), false},
        {d + "00", false},
        {std::string(64, '0'), false},
        {"3945208f7b2144b13f36e38ac6d39f95 889393692860b51a42fb81ef4df7c5b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        skftest::ScopedEnv set(kExerciseKeyEnv, c.setting.c_str());
        ECCPRIVATEKEYBLOB privateKey{};
        ECCPUBLICKEYBLOB publicKey{};
        testsupport::StderrCapture capture;
        ASSERT_TRUE(exerciseKeyPair(&privateKey, &publicKey));
        const std::string err = capture.take();
        std::vector<uint8_t> expected;
        ASSERT_EQ(hex_to_bytes(d, &expected), 1);
        // The 32-byte scalar sits right-aligned in PrivateKey, so only its bytes from offset 32
        // are compared.
        const bool same = std::memcmp(privateKey.PrivateKey + 32, expected.data(), 32) == 0;
        EXPECT_EQ(same, c.used);
        // The error stream is empty exactly when the setting is used: an accepted key is silent
        // and a refused one is reported.
        EXPECT_EQ(err.empty(), c.used) << err;
        // The message never repeats the first 16 characters of the setting.
        EXPECT_EQ(err.find(c.setting.substr(0, 16)), std::string::npos);
    }
}

}  // namespace
