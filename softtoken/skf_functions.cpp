/*
 * Answers whether a string is one of a fixed list of SKF function names. The list is a constexpr
 * array of string_view. It is constant-initialised, so it is usable even from code that runs
 * during static initialisation in other files. Lookup is a linear scan over its 54 entries, and
 * order does not matter. A name missing from the list is reported as false, so a function added
 * elsewhere must also be listed here to be recognised.
 */
#include "skf_functions.h"

namespace softtoken {

namespace {
// Entries compare by length and content, so no terminating NUL is needed. A duplicate entry would
// be harmless.
constexpr std::string_view kNames[] = {"SKF_WaitForDevEvent",
                                       "SKF_CancelWaitForDevEvent",
                                       "SKF_EnumDev",
                                       "SKF_ConnectDev",
                                       "SKF_DisConnectDev",
                                       "SKF_GetDevState",
                                       "SKF_GetDevInfo",
                                       "SKF_LockDev",
                                       "SKF_UnlockDev",
                                       "SKF_ChangePIN",
                                       "SKF_GetPINInfo",
                                       "SKF_VerifyPIN",
                                       "SKF_UnblockPIN",
                                       "SKF_ClearSecureState",
                                       "SKF_OpenApplication",
                                       "SKF_CloseApplication",
                                       "SKF_CreateFile",
                                       "SKF_DeleteFile",
                                       "SKF_EnumFiles",
                                       "SKF_GetFileInfo",
                                       "SKF_ReadFile",
                                       "SKF_WriteFile",
                                       "SKF_CreateContainer",
                                       "SKF_DeleteContainer",
                                       "SKF_OpenContainer",
                                       "SKF_CloseContainer",
                                       "SKF_ImportCertificate",
                                       "SKF_ExportCertificate",
                                       "SKF_GenRandom",
                                       "SKF_GenECCKeyPair",
                                       "SKF_ImportECCKeyPair",
                                       "SKF_ECCSignData",
                                       "SKF_ECCVerify",
                                       "SKF_ECCExportSessionKey",
                                       "SKF_ExtECCEncrypt",
                                       "SKF_ExtECCDecrypt",
                                       "SKF_ExtECCSign",
                                       "SKF_ExtECCVerify",
                                       "SKF_ExportPublicKey",
                                       "SKF_ImportSessionKey",
                                       "SKF_SetSymmKey",
                                       "SKF_EncryptInit",
                                       "SKF_EncryptUpdate",
                                       "SKF_EncryptFinal",
                                       "SKF_DecryptInit",
                                       "SKF_DecryptUpdate",
                                       "SKF_DecryptFinal",
                                       "SKF_DigestInit",
                                       "SKF_DigestUpdate",
                                       "SKF_DigestFinal",
                                       "SKF_MacInit",
                                       "SKF_MacUpdate",
                                       "SKF_MacFinal",
                                       "SKF_CloseHandle"};
}  // namespace

// The match is exact and case-sensitive: "SKF_EnumDev" matches, while "skf_enumdev", "SKF_EnumDev
// " and the empty string do not. A view that is not NUL-terminated is compared correctly because
// only its length and bytes count.
bool isSkfFunctionName(std::string_view name) {
    for (auto n : kNames)
        if (n == name)
            return true;
    return false;
}

}  // namespace softtoken
