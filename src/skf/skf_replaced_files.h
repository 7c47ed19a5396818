// The token files the layer replaces as a whole, with the rights each is
// created with, and the name of each one's recovery copy.
#pragma once

#include <string>
#include <string_view>

#include "skf/skf_files.h"
#include "skf/skf_result.h"

namespace skf_internal {

struct ReplacedFile {
    const char *name;
    ULONG readRights;
    ULONG writeRights;
};

// CA files 0, 1, 2; TLCP files 1, 2, 3; certificate type 1.
inline constexpr ReplacedFile kReplacedFiles[] = {
    {kSkfCaFileNames[0], SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
    {kSkfCaFileNames[1], SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
    {kSkfCaFileNames[2], SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
    {kSkfTlcpFileNames[0], SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT},
    {kSkfTlcpFileNames[1], SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT},
    {kSkfTlcpFileNames[2], SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT},
    {kSkfCaCertificateFile, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
};

inline const ReplacedFile &replacedCaFile(int flag) { return kReplacedFiles[flag]; }
inline const ReplacedFile &replacedTlcpFile(int type) { return kReplacedFiles[2 + type]; }
inline const ReplacedFile &replacedCaCertificateFile() { return kReplacedFiles[6]; }

// The recovery copy of a file is the file's name with this ending. GM/T
// 0016 gives a file name at most 32 bytes (FILEATTRIBUTE.FileName); every
// recovery name stays below that, so it also fits with a terminator.
inline constexpr std::string_view kRecoveryNameEnding = ".rcv";
inline constexpr std::size_t kMaxTokenFileNameLength = 31;

inline std::string recoveryFileName(const ReplacedFile &file) {
    return std::string(file.name) + std::string(kRecoveryNameEnding);
}

consteval bool recoveryNamesFit() {
    for (const ReplacedFile &file : kReplacedFiles)
        if (std::string_view(file.name).size() + kRecoveryNameEnding.size() > kMaxTokenFileNameLength)
            return false;
    return true;
}
static_assert(recoveryNamesFit(), "a recovery file name would be too long for the token");

}  // namespace skf_internal
