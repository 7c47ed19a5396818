// Containers and the certificates they hold. Creating and deleting
// containers and importing certificates need the user PIN.
#include <cstring>

#include "container_access.h"

using namespace softtoken;

namespace {

constexpr size_t kMaxCertificateSize = 16384;

bool containerNameArgument(const char *s, std::string *out, ULONG *rv)
{
    if (!s) {
        *rv = SAR_INVALIDPARAMERR;
        return false;
    }
    size_t n = strnlen(s, kMaxContainerNameLength + 1);
    if (n == 0 || n > kMaxContainerNameLength) {
        *rv = SAR_NAMELENERR;
        return false;
    }
    out->assign(s, n);
    return true;
}

ULONG applicationConnection(const std::shared_ptr<HandleObject> &object, Connection **c)
{
    if (!as<Application>(object, ObjectKind::application))
        return SAR_INVALIDHANDLEERR;
    return liveConnection(object, c);
}

HCONTAINER addContainerHandle(const std::shared_ptr<HandleObject> &application,
                              HAPPLICATION hApplication, const std::string &name)
{
    auto container = std::make_shared<ContainerObject>(
        application->connection(), reinterpret_cast<uintptr_t>(hApplication), name);
    return toHandle(HandleTable::instance().add(container));
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                            HCONTAINER *phContainer)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        std::string name;
        if (!phContainer)
            return SAR_INVALIDPARAMERR;
        if (!containerNameArgument(szContainerName, &name, &rv))
            return rv;
        rv = requireUser(*c);
        if (rv != SAR_OK)
            return rv;
        rv = c->store().update([&](TokenState &s, bool *commit) -> ULONG {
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
        *phContainer = addContainerHandle(object, hApplication, name);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        std::string name;
        if (!containerNameArgument(szContainerName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_OBJERR : rv;
        rv = requireUser(*c);
        if (rv != SAR_OK)
            return rv;
        return c->store().update([&](TokenState &s, bool *commit) -> ULONG {
            if (!s.containers.erase(name))
                return SAR_OBJERR;
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          HCONTAINER *phContainer)
{
    auto object = HandleTable::instance().find(hApplication);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        Connection *c = nullptr;
        ULONG rv = applicationConnection(object, &c);
        if (rv != SAR_OK)
            return rv;
        std::string name;
        if (!phContainer)
            return SAR_INVALIDPARAMERR;
        if (!containerNameArgument(szContainerName, &name, &rv))
            return rv == SAR_NAMELENERR ? SAR_OBJERR : rv;
        rv = c->store().read([&](const TokenState &s) -> ULONG {
            return s.containers.count(name) ? SAR_OK : SAR_OBJERR;
        });
        if (rv != SAR_OK)
            return rv;
        *phContainer = addContainerHandle(object, hApplication, name);
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer)
{
    auto object = HandleTable::instance().find(hContainer);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        if (!HandleTable::instance().remove(hContainer, ObjectKind::container))
            return SAR_INVALIDHANDLEERR;
        return SAR_OK;
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                              ULONG ulCertLen)
{
    auto object = HandleTable::instance().find(hContainer);
    return guarded(__func__, controlFor(object), nullptr, [&]() -> ULONG {
        ContainerRef ref;
        ULONG rv = resolveContainer(object, &ref);
        if (rv != SAR_OK)
            return rv;
        if (!pbCert || ulCertLen == 0)
            return SAR_INVALIDPARAMERR;
        if (ulCertLen > kMaxCertificateSize)
            return SAR_INDATALENERR;
        rv = requireUser(*ref.connection);
        if (rv != SAR_OK)
            return rv;
        return ref.connection->store().update([&](TokenState &s, bool *commit) -> ULONG {
            auto it = s.containers.find(ref.container->name());
            if (it == s.containers.end())
                return SAR_OBJERR;
            auto &slot = bSignFlag ? it->second.signCert : it->second.encCert;
            if (ulCertLen > slot.size() && ulCertLen - slot.size() > kTotalSpace - s.usedSpace())
                return SAR_NO_ROOM;
            slot.assign(pbCert, pbCert + ulCertLen);
            *commit = true;
            return SAR_OK;
        });
    });
}

SKF_EXPORT ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                              ULONG *pulCertLen)
{
    auto object = HandleTable::instance().find(hContainer);
    return guarded(__func__, controlFor(object), pulCertLen, [&]() -> ULONG {
        ContainerRef ref;
        ULONG rv = resolveContainer(object, &ref);
        if (rv != SAR_OK)
            return rv;
        if (!pulCertLen)
            return SAR_INVALIDPARAMERR;
        return ref.connection->store().read([&](const TokenState &s) -> ULONG {
            auto it = s.containers.find(ref.container->name());
            if (it == s.containers.end())
                return SAR_OBJERR;
            const auto &cert = bSignFlag ? it->second.signCert : it->second.encCert;
            if (cert.empty())
                return SAR_CERTNOTFOUNTERR;
            bool query = false;
            ULONG r = checkOutputBuffer(pbCert, pulCertLen, cert.size(), &query);
            if (r != SAR_OK || query)
                return r;
            std::memcpy(pbCert, cert.data(), cert.size());
            *pulCertLen = static_cast<ULONG>(cert.size());
            return SAR_OK;
        });
    });
}
