// The Cryptographic object: its members in table order.
#include "bus_objects.h"
#include "cryptographic_methods.h"

namespace {

// Given as the last field of every row below; no row in this table passes false.
constexpr bool kSession = true;

// In each row, the second and third strings are the D-Bus input and reply signatures, and they
// must match what the handler reads and appends. For example, GenRandom reads "uu" as the session
// id and the length and replies with the bytes as "ay". ExportPublicKey reads "ub" as the session
// id and a signing-key flag and replies "ayu" with the PEM text and its length. The twelve
// Encrypt/Decrypt/Digest/Mac rows all share symmetricFamilyMethod, which finds its family row by
// this member name, so renaming a member here also needs the family table changed.
const BusMethod kMethods[] = {
    {"GenRandom", "uu", "ay", genRandom, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"GenSM2KeyPair", "uu", "(uayay)", genSm2KeyPair, kNeedsWork, RoleRule::Verified, nullptr, kSession},
    {"ImportSM2KeyPair", "u(uuuay(uayay)(ayayayuay))", "", importSm2KeyPair, kNeedsWork, RoleRule::Verified, nullptr,
     kSession},
    {"SM2SignData", "uayu", "(ayay)", sm2SignData, kNeedsWork, RoleRule::Verified, nullptr, kSession},
    {"SM2Verify", "u(uayay)ayu(ayay)", "", sm2Verify, kNeedsWork, RoleRule::Verified, nullptr, kSession},
    {"GenerateAndExportSessionKey", "uu(uayay)", "(ayayayuay)t", generateAndExportSessionKey, kNeedsInit,
     RoleRule::Verified, nullptr, kSession},
    {"ExtEncrypt", "u(uayay)ayu", "(ayayayuay)", extEncrypt, kNeedsInit, RoleRule::Verified, nullptr, kSession},
    {"ExtDecrypt", "u(uay)(ayayayuay)", "ayu", extDecrypt, kNeedsWork, RoleRule::Any, nullptr, kSession},
    {"ExtSM2Sign", "u(uay)ayu", "(ayay)", extSm2Sign, kNeedsWork, RoleRule::Any, nullptr, kSession},
    {"ExtSM2Verify", "u(uayay)ayu(ayay)", "", extSm2Verify, kNeedsWork, RoleRule::Any, nullptr, kSession},
    {"ExportPublicKey", "ub", "ayu", exportPublicKey, kNeedsWork, RoleRule::Verified, nullptr, kSession},
    {"ImportSessionKey", "uuayu", "t", importSessionKey, kNeedsWork, RoleRule::Verified, nullptr, kSession},
    {"EncryptInit", "ut(ayuuu)", "", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"EncryptUpdate", "utayu", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"EncryptFinal", "ut", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DecryptInit", "ut(ayuuu)", "", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DecryptUpdate", "utayu", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DecryptFinal", "ut", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DigestInit", "uu(uayay)ayu", "t", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DigestUpdate", "utayu", "", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"DigestFinal", "ut", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"MacInit", "ut(ayuuu)", "t", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"MacUpdate", "utayu", "", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
    {"MacFinal", "ut", "ayu", symmetricFamilyMethod, kNeedsInit, RoleRule::Any, nullptr, kSession},
};

}  // namespace

// The object path and the interface name under which the kMethods table is published.
const BusObjectEntry kCryptographicObject{"/org/zantor/Corvane1/Cryptographic", "org.zantor.Corvane1.Cryptographic",
                                          kMethods};
