// The family table of the block-cipher, digest and MAC members agrees with
// the Cryptographic object's member table: the same members, and each
// row's argument shape and reply fit the member's bus signatures.
#include <gtest/gtest.h>

#include <string>

#include "bus_objects.h"
#include "cryptographic_methods.h"
#include "symmetric_family.h"

namespace {

std::string inSignature(SymmetricArguments arguments) {
    switch (arguments) {
    case SymmetricArguments::kHandleAndParam:
        return "ut(ayuuu)";
    case SymmetricArguments::kHandleAndChunk:
        return "utayu";
    case SymmetricArguments::kHandle:
        return "ut";
    case SymmetricArguments::kSignerAndId:
        return "uu(uayay)ayu";
    }
    return "?";
}

std::string outSignature(SymmetricOutput output) {
    switch (output) {
    case SymmetricOutput::kNone:
        return "";
    case SymmetricOutput::kNewHandle:
        return "t";
    default:
        return "ayu";
    }
}

TEST(SymmetricFamilyTableTest, RowsFitTheObjectsMembers) {
    for (const BusMethod &method : kCryptographicObject.methods) {
        const SymmetricMember *row = findSymmetricMember(method.member);
        EXPECT_EQ(row != nullptr, method.handler == symmetricFamilyMethod) << method.member;
        if (row == nullptr)
            continue;
        EXPECT_EQ(inSignature(row->arguments), method.in) << method.member;
        EXPECT_EQ(outSignature(row->output), method.out) << method.member;
        EXPECT_TRUE(method.takesSession) << method.member;
        EXPECT_EQ(method.role, RoleRule::Any) << method.member;
        EXPECT_EQ(method.status.minimum, YdrInit) << method.member;
    }
    for (const SymmetricMember &row : symmetricMembers()) {
        const BusMethod *method = findBusMethod(kCryptographicObject, row.member);
        ASSERT_NE(method, nullptr) << row.member;
        EXPECT_EQ(method->handler, symmetricFamilyMethod) << row.member;
    }
}

// Only DecryptFinal checks the status before its handle; the data length
// line belongs to EncryptUpdate, DigestUpdate and MacUpdate.
TEST(SymmetricFamilyTableTest, OrderAndConsoleRulesStandWhereTheyBelong) {
    for (const SymmetricMember &row : symmetricMembers()) {
        const std::string member = row.member;
        EXPECT_EQ(row.statusBeforeHandle, member == "DecryptFinal") << member;
        EXPECT_EQ(row.lengthLine, member == "EncryptUpdate" || member == "DigestUpdate" || member == "MacUpdate")
            << member;
    }
}

}  // namespace
