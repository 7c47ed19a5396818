// Application files with read and write rights. Creating or deleting a
// file needs its write right (the administrator's for a file nobody may
// write), so PIN-protected files are made only by those who may change them.
#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "multi_string.h"

using namespace softtoken;

namespace {

constexpr size_t kMaxFiles = 64;

bool fileNameArgument(const char *s, std::string *out, ULONG *rv)
{
    if (!s) {
        *rv = SAR_INVALIDPARAMERR;
        return false;
    }
    size_t n = strnlen(s, kMaxFileNameLength + 1);
    if (n == 0 || n > kMaxFileNameLength) {
        *rv = SAR_NAMELENERR;
        return false;
    }
    out->assign(s, n);
    return true;
}

bool validRights(ULONG rights)
{
    return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT ||
           rights == SECURE_USER_ACCOUNT || rights == (SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT) ||
           rights == SECURE_ANYONE_ACCOUNT;
}

// The right that creating or deleting a file with these write rights needs.
ULONG lifecycleRight(ULONG writeRights)
{
    return writeRights == SECURE_NEVER_ACCOUNT ? SECURE_ADM_ACCOUNT : writeRights;
}

ULONG applicationConnection(const std::shared_ptr<HandleObject> &object, Connection **c)
{
    if (!as<Application>(object, ObjectKind::application))
        return SAR_INVALIDHANDLEERR;
    return liveConnection(object, c);
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName,
                                       ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        std::string name;
        if (!fileNameArgument(szFileName, &name, &rv))
            return rv;
        if (!validRights(ulReadRights) || !validRights(ulWriteRights))
            return SAR_INVALIDPARAMERR;
        if (!c->hasRight(lifecycleRight(ulWriteRights)))
            return SAR_USER_NOT_LOGGED_IN;
        return c->store().update([&](TokenState &s, bool *commit) -> ULONG {
            if (s.files.count(name))
                return SAR_FILE_ALREADY_EXIST;
            if (s.files.size() >= kMaxFiles || ulFileSize > kTotalSpace - s.usedSpace())
                return SAR_NO_ROOM;
            TokenFile file;
            file.readRights = ulReadRights;
            file.writeRights = ulWriteRights;
            file.data.assign(ulFileSize, 0);
            s.files[name] = std::move(file);
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        std::string name;
        if (!fileNameArgument(szFileName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_FILE_NOT_EXIST : rv;
        return c->store().update([&](TokenState &s, bool *commit) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            if (!c->hasRight(lifecycleRight(it->second.writeRights)))
                return SAR_USER_NOT_LOGGED_IN;
            s.files.erase(it);
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), pulSize, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pulSize)
            return SAR_INVALIDPARAMERR;
        return c->store().read([&](const TokenState &s) -> ULONG {
            std::vector<std::string> names;
            for (const auto &[name, file] : s.files)
                names.push_back(name);
            std::string list = joinMultiString(names);
            bool query = false;
            ULONG r = checkOutputBuffer(szFileList, pulSize, list.size(), &query);
            if (r != SAR_OK || query)
                return r;
            if (!list.empty())
                std::memcpy(szFileList, list.data(), list.size());
            *pulSize = static_cast<ULONG>(list.size());
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                        FILEATTRIBUTE *pFileInfo)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pFileInfo)
            return SAR_INVALIDPARAMERR;
        std::string name;
        if (!fileNameArgument(szFileName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_FILE_NOT_EXIST : rv;
        return c->store().read([&](const TokenState &s) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            FILEATTRIBUTE info;
            std::memset(&info, 0, sizeof info);
            // A name of the full 32 characters fills the field unterminated.
            std::memcpy(info.FileName, name.data(), name.size());
            info.FileSize = static_cast<ULONG>(it->second.data.size());
            info.ReadRights = it->second.readRights;
            info.WriteRights = it->second.writeRights;
            std::memcpy(pFileInfo, &info, sizeof info);
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                     ULONG ulSize, BYTE *pbOutData, ULONG *pulOutLen)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), pulOutLen, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pulOutLen || (!pbOutData && ulSize > 0))
            return SAR_INVALIDPARAMERR;
        std::string name;
        if (!fileNameArgument(szFileName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_FILE_NOT_EXIST : rv;
        return c->store().read([&](const TokenState &s) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            if (!c->hasRight(it->second.readRights))
                return SAR_USER_NOT_LOGGED_IN;
            const auto &data = it->second.data;
            if (ulOffset > data.size())
                return SAR_INDATALENERR;
            // The caller's buffer holds ulSize bytes; fewer are read at the end.
            size_t n = std::min<size_t>(ulSize, data.size() - ulOffset);
            if (n > 0)
                std::memcpy(pbOutData, data.data() + ulOffset, n);
            *pulOutLen = static_cast<ULONG>(n);
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                      BYTE *pbData, ULONG ulSize)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        if (!pbData && ulSize > 0)
            return SAR_INVALIDPARAMERR;
        std::string name;
        if (!fileNameArgument(szFileName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_FILE_NOT_EXIST : rv;
        // Check before taking the writers' lock, so a refused write costs nothing.
        rv = c->store().read([&](const TokenState &s) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            if (!c->hasRight(it->second.writeRights))
                return SAR_USER_NOT_LOGGED_IN;
            if (ulOffset > it->second.data.size() || ulSize > it->second.data.size() - ulOffset)
                return SAR_INDATALENERR;
            return SAR_OK;
        });
        if (rv != SAR_OK || ulSize == 0)
            return rv;
        return c->store().update([&](TokenState &s, bool *commit) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            auto &data = it->second.data;
            if (!c->hasRight(it->second.writeRights))
                return SAR_USER_NOT_LOGGED_IN;
            if (ulOffset > data.size() || ulSize > data.size() - ulOffset)
                return SAR_INDATALENERR;
            std::memcpy(data.data() + ulOffset, pbData, ulSize);
            *commit = true;
            return SAR_OK;
        });
    });
}
