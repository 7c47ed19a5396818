// Containers and the certificates they hold. Creating and deleting
// containers and importing certificates need the user PIN.
#include <cstring>

#include "container_access.h"

using namespace softtoken;

namespace {

// Lookups of an empty or overlong container name answer SAR_OBJERR, the same result as a name that
// is simply not in the store, so callers cannot tell the two apart.
constexpr NameRule kContainerNames{kMaxContainerNameLength, SAR_OBJERR};

// Each call adds a new handle, so opening one container twice gives two independent handles. The
// container shares the application's connection, and the application handle's value is stored as
// its parent id, which lets SKF_CloseApplication's removeChildren drop it along with the
// application.
HCONTAINER addContainerHandle(const Application &application, HAPPLICATION hApplication, const std::string &name) {
    auto container =
        std::make_shared<ContainerObject>(application.connection(), reinterpret_cast<uintptr_t>(hApplication), name);
    return toHandle(HandleTable::instance().add(container));
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer) {
    // Checks run in this order: output pointer, name, user login, then the store change. A failure
    // at any step leaves the store untouched, and the handle is only made once the update has
    // returned SAR_OK.
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &app, Connection &c) -> ULONG {
        std::string name;
        if (!phContainer)
            return SAR_INVALIDPARAMERR;
        ULONG rv = nameArgument(szContainerName, kContainerNames, &name);
        if (rv != SAR_OK)
            return rv;
        rv = requireUser(c);
        if (rv != SAR_OK)
            return rv;
        rv = c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            // The duplicate test comes before the count limit, so recreating an existing name on a
            // full token reports SAR_FILE_ALREADY_EXIST rather than the limit.
            if (s.containers.count(name))
                return SAR_FILE_ALREADY_EXIST;
            if (s.containers.size() >= kMaxContainers)
                return SAR_REACH_MAX_CONTAINER_COUNT;
            s.containers[name] = ContainerRecord{};
            *commit = true;
            return SAR_OK;
        });
        if (rv != SAR_OK)
            return rv;
        *phContainer = addContainerHandle(app, hApplication, name);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    // Deleting needs the user PIN, just as creating does. Opening a container needs only a
    // readable store.
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &, Connection &c) -> ULONG {
        std::string name;
        ULONG rv = existingNameArgument(szContainerName, kContainerNames, &name);
        if (rv != SAR_OK)
            return rv;
        rv = requireUser(c);
        if (rv != SAR_OK)
            return rv;
        return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
            // erase returns 0 when no container has this name; that becomes SAR_OBJERR and *commit
            // stays unset.
            if (!s.containers.erase(name))
                return SAR_OBJERR;
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer) {
    return withLiveObject<Application>(__func__, hApplication, nullptr, [&](Application &app, Connection &c) -> ULONG {
        std::string name;
        if (!phContainer)
            return SAR_INVALIDPARAMERR;
        ULONG rv = existingNameArgument(szContainerName, kContainerNames, &name);
        if (rv != SAR_OK)
            return rv;
        // A read-only check that the container exists; no PIN is needed to open one.
        rv = c.store().read(
            [&](const TokenState &s) -> ULONG { return s.containers.count(name) ? SAR_OK : SAR_OBJERR; });
        if (rv != SAR_OK)
            return rv;
        *phContainer = addContainerHandle(app, hApplication, name);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    // This is withObject rather than withLiveObject, so a container handle can still be closed
    // after its token was removed or its connection closed.
    return withObject<ContainerObject>(__func__, hContainer, nullptr,
                                       [&](const std::shared_ptr<ContainerObject> &) -> ULONG {
                                           // remove checks the kind again and fails if the handle
                                           // was removed since the lookup, giving
                                           // SAR_INVALIDHANDLEERR.
                                           if (!HandleTable::instance().remove(hContainer, ObjectKind::container))
                                               return SAR_INVALIDHANDLEERR;
                                           return SAR_OK;
                                       });
}

SKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG ulCertLen) {
    return withContainer(__func__, hContainer, nullptr, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pbCert || ulCertLen == 0)
            return SAR_INVALIDPARAMERR;
        if (ulCertLen > kMaxCertificateSize)
            return SAR_INDATALENERR;
        ULONG rv = requireUser(c);
        if (rv != SAR_OK)
            return rv;
        auto store = [&](TokenState &s, ContainerRecord &record, bool *commit) -> ULONG {
            // Any nonzero bSignFlag selects the signing certificate slot; zero selects the
            // encryption slot.
            auto &slot = bSignFlag ? record.signCert : record.encCert;
            // Only growth is charged against free space. For example, replacing a 1000-byte
            // certificate with a 1200-byte one needs 200 free bytes, while a smaller certificate
            // needs none. The first test also keeps the unsigned subtraction from wrapping.
            if (ulCertLen > slot.size() && ulCertLen - slot.size() > s.freeSpace())
                return SAR_NO_ROOM;
            slot.assign(pbCert, pbCert + ulCertLen);
            *commit = true;
            return SAR_OK;
        };
        return updateContainer(c, container, store);
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG *pulCertLen) {
    // pulCertLen is passed to guarded as the output length, so a zero-length fault reports 0
    // bytes. A null pbCert asks only for the certificate's size.
    return withContainer(__func__, hContainer, pulCertLen, [&](ContainerObject &container, Connection &c) -> ULONG {
        if (!pulCertLen)
            return SAR_INVALIDPARAMERR;
        return readContainer(c, container, [&](const ContainerRecord &record) -> ULONG {
            const auto &cert = bSignFlag ? record.signCert : record.encCert;
            // An empty slot means no certificate was imported there. It is reported as not found
            // rather than as zero bytes.
            if (cert.empty())
                return SAR_CERTNOTFOUNTERR;
            return copyOutput(pbCert, pulCertLen, cert.data(), cert.size());
        });
    });
}
