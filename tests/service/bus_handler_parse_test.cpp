// The handlers' argument reading, driven over a direct sd-bus connection
// pair: a call whose arguments the handler cannot read (the bus normally
// refuses such calls before a handler runs) gets the parse line and 4097.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus_objects.h"
#include "direct_bus_pair.h"
#include "module_context.h"

namespace {

// Each real handler is registered under a new member whose declared input signature differs from
// what it reads. The bus then accepts and dispatches the call, and the handler's own argument
// reading fails.
TEST(BusHandlerParseTest, UnreadableArgumentsAreRefusedWith4097) {
    ModuleContext context;
    context.devicePresent = std::make_unique<std::atomic<int>>(0);
    context.ydrStatus = YdrWork;

    // Each handler under a member of a signature it does not read.
    struct Case {
        const BusObjectEntry &object;
        const char *member;
        const char *wrongSignature;
    };
    const Case cases[] = {
        {kModuleObject, "GetPINInfo", "s"},
        {kModuleObject, "SetDefaultDevice", "u"},
        {kSessionObject, "Close", "s"},
        {kSessionObject, "VerifyPIN", "us"},
        {kManagerObject, "Initialize", "s"},
        {kManagerObject, "ChangePIN", "s"},
        {kManagerObject, "ChangeSessionTimeout", "s"},
        {kCertificateObject, "Import", "s"},
        {kCertificateObject, "Export", "s"},
    };
    std::vector<std::string> names;
    std::vector<BusMethod> methods;
    for (const Case &c : cases) {
        const BusMethod *real = findBusMethod(c.object, c.member);
        ASSERT_NE(real, nullptr) << c.member;
        names.push_back(std::string(c.member) + "Unreadable");
        // The copy keeps the real handler and changes only the signature the bus checks against.
        BusMethod renamed = *real;
        renamed.in = c.wrongSignature;
        methods.push_back(renamed);
    }
    // Member pointers are set only after names is complete, because push_back may reallocate and
    // move the strings, which would invalidate c_str pointers taken earlier.
    for (std::size_t i = 0; i < methods.size(); ++i) {
        methods[i].member = names[i].c_str();
    }
    const BusObjectEntry testObject{"/test", "org.zantor.Test", methods};

    DirectBusPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.add(testObject, &context));
    pair.serve();

    for (std::size_t i = 0; i < methods.size(); ++i) {
        const char *signature = cases[i].wrongSignature;
        testing::internal::CaptureStdout();
        // The arguments match the wrong signature, so the bus lets the call through to the
        // handler.
        const std::string error = pair.call(testObject, names[i].c_str(), [&](sd_bus_message *m) {
            if (std::strcmp(signature, "s") == 0) {
                sd_bus_message_append(m, "s", "text");
            } else if (std::strcmp(signature, "u") == 0) {
                sd_bus_message_append(m, "u", 7u);
            } else {
                sd_bus_message_append(m, "us", 1u, "text");
            }
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "4097") << names[i];
        // rfind at position 0 checks that stdout starts with the parse line.
        EXPECT_EQ(out.rfind("fail to parse parameters: ", 0), 0u) << names[i] << ": " << out;
    }
}

}  // namespace
