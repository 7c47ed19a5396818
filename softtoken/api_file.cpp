// Application files with read and write rights. Creating or deleting a
// file needs its write right (the administrator's for a file nobody may
// write), so PIN-protected files are made only by those who may change them.
#include <algorithm>
#include <cstring>

#include "api_common.h"
#include "multi_string.h"
#include "state_invariants.h"

using namespace softtoken;

namespace {

// The rule used for file-name arguments: the length limit `kMaxFileNameLength`, together with the
// code `SAR_FILE_NOT_EXIST`.
constexpr NameRule kFileNames{kMaxFileNameLength, SAR_FILE_NOT_EXIST};

// The right that creating or deleting a file with these write rights needs.
ULONG lifecycleRight(ULONG writeRights) {
    // For example, a file created with write rights `SECURE_NEVER_ACCOUNT` can be created and
    // deleted only by a connection holding `SECURE_ADM_ACCOUNT`. For any other value, the write
    // right itself is required.
    return writeRights == SECURE_NEVER_ACCOUNT ? SECURE_ADM_ACCOUNT : writeRights;
}

// Whether the connection may write size bytes at offset into the file.
ULONG checkWrite(const Connection &c, const TokenFile &file, ULONG offset, ULONG size) {
    // The right is checked before the range. The range test compares `size` with `data.size() -
    // offset` instead of adding, so `offset + size` cannot overflow. Example: a 100-byte file,
    // offset 90, size 20: 20 > 10, so it fails. Offset 100, size 0 passes.
    if (!c.hasRight(file.writeRights))
        return SAR_USER_NOT_LOGGED_IN;
    if (offset > file.data.size() || size > file.data.size() - offset)
        return SAR_INDATALENERR;
    return SAR_OK;
}

// fn(const TokenFile &) -> ULONG on the named file, under the store's
// read lock; SAR_FILE_NOT_EXIST when there is none.
template <class F>
ULONG readFile(Connection &c, const std::string &name, F &&fn) {
    return c.store().read([&](const TokenState &s) -> ULONG {
        auto it = s.files.find(name);
        if (it == s.files.end())
            return SAR_FILE_NOT_EXIST;
        return fn(it->second);
    });
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                       ULONG ulReadRights, ULONG ulWriteRights) {
    // The application object is not used. Rights and storage come from the connection the handle
    // resolves to.
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        std::string name;
        ULONG rv = nameArgument(szFileName, kFileNames, &name);
        if (rv != SAR_OK)
            return rv;
        // Both rights values are validated before the login check. A bad rights value is therefore
        // `SAR_INVALIDPARAMERR` even when the caller is not logged in.
        if (!isValidAccessRights(ulReadRights) || !isValidAccessRights(ulWriteRights))
            return SAR_INVALIDPARAMERR;
        // The right is checked before the store's writers' lock is taken. It depends only on the
        // requested write rights, not on stored state.
        if (!c.hasRight(lifecycleRight(ulWriteRights)))
            return SAR_USER_NOT_LOGGED_IN;
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            // Checked inside the update, so two concurrent creations of one name cannot both
            // succeed: the second sees `SAR_FILE_ALREADY_EXIST`.
            if (s.files.count(name))
                return SAR_FILE_ALREADY_EXIST;
            // Both the file count and the free space are checked. A size of 0 is allowed and uses
            // no space.
            if (s.files.size() >= kMaxFiles || ulFileSize > s.freeSpace())
                return SAR_NO_ROOM;
            TokenFile file;
            file.readRights = ulReadRights;
            file.writeRights = ulWriteRights;
            // The size is fixed here, with zero fill. Writes can only overwrite within it, never
            // extend it.
            file.data.assign(ulFileSize, 0);
            s.files[name] = std::move(file);
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        std::string name;
        ULONG rv = existingNameArgument(szFileName, kFileNames, &name);
        if (rv != SAR_OK)
            return rv;
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            // The right is taken from the stored file's write rights under the writers' lock, so
            // it matches the file actually being erased.
            if (!c.hasRight(lifecycleRight(it->second.writeRights)))
                return SAR_USER_NOT_LOGGED_IN;
            s.files.erase(it);
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize) {
    return withLiveObject<Application>(__func__, hApplication, pulSize, [&](Application &, Connection &c) -> ULONG {
        if (!pulSize)
            return SAR_INVALIDPARAMERR;
        return c.store().read([&](const TokenState &s) -> ULONG {
            std::vector<std::string> names;
            // Only names are collected, under the read lock. `copyOutput` is given the joined
            // multi-string and the caller's buffer and size pointer.
            for (const auto &[name, file] : s.files)
                names.push_back(name);
            std::string list = joinMultiString(names);
            return copyOutput(szFileList, pulSize, list.data(), list.size());
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE *pFileInfo) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!pFileInfo)
            return SAR_INVALIDPARAMERR;
        std::string name;
        ULONG rv = existingNameArgument(szFileName, kFileNames, &name);
        if (rv != SAR_OK)
            return rv;
        return readFile(c, name, [&](const TokenFile &file) -> ULONG {
            FILEATTRIBUTE info;
            // Zeroed first, so a name shorter than the field is terminated and the unused bytes
            // are 0.
            std::memset(&info, 0, sizeof info);
            // A name of the full 32 characters fills the field unterminated.
            std::memcpy(info.FileName, name.data(), name.size());
            info.FileSize = static_cast<ULONG>(file.data.size());
            info.ReadRights = file.readRights;
            info.WriteRights = file.writeRights;
            // The record is built locally and copied whole, so the caller's struct is untouched on
            // any earlier error.
            std::memcpy(pFileInfo, &info, sizeof info);
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                                     BYTE *pbOutData, ULONG *pulOutLen) {
    return withLiveObject<Application>(__func__, hApplication, pulOutLen, [&](Application &, Connection &c) -> ULONG {
        // A null output buffer is allowed only when `ulSize` is 0. `pulOutLen` is always required.
        if (!pulOutLen || (!pbOutData && ulSize > 0))
            return SAR_INVALIDPARAMERR;
        std::string name;
        ULONG rv = existingNameArgument(szFileName, kFileNames, &name);
        if (rv != SAR_OK)
            return rv;
        return readFile(c, name, [&](const TokenFile &file) -> ULONG {
            // The read right is checked per file, against the stored `readRights`, while the read
            // lock is held.
            if (!c.hasRight(file.readRights))
                return SAR_USER_NOT_LOGGED_IN;
            const auto &data = file.data;
            // An offset equal to the file size is allowed and reads 0 bytes. Example: a 100-byte
            // file, offset 90, `ulSize` 20 gives n = 10, so `*pulOutLen` is 10.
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

SKF_EXPORT ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE *pbData,
                                      ULONG ulSize) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        if (!pbData && ulSize > 0)
            return SAR_INVALIDPARAMERR;
        std::string name;
        ULONG rv = existingNameArgument(szFileName, kFileNames, &name);
        if (rv != SAR_OK)
            return rv;
        // Check before taking the writers' lock, so a refused write costs nothing.
        rv = readFile(c, name, [&](const TokenFile &file) -> ULONG { return checkWrite(c, file, ulOffset, ulSize); });
        // A zero-size write that passed the checks returns `SAR_OK` without taking the writers'
        // lock or committing anything.
        if (rv != SAR_OK || ulSize == 0)
            return rv;
        // Everything is checked again under the writers' lock. Between the read and the update,
        // the file may have been deleted, recreated with other rights, or resized.
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            auto it = s.files.find(name);
            if (it == s.files.end())
                return SAR_FILE_NOT_EXIST;
            ULONG checked = checkWrite(c, it->second, ulOffset, ulSize);
            if (checked != SAR_OK)
                return checked;
            // The bounds were proven by `checkWrite` just above, so the copy stays inside the
            // existing data and the file never grows.
            std::memcpy(it->second.data.data() + ulOffset, pbData, ulSize);
            *commit = true;
            return SAR_OK;
        });
    });
}
