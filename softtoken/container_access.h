// Resolving container handles, and the login that key operations need.
#pragma once

#include "api_common.h"

namespace softtoken {

struct ContainerRef {
    std::shared_ptr<ContainerObject> container;
    Connection *connection = nullptr;
};

inline ULONG resolveContainer(const std::shared_ptr<HandleObject> &object, ContainerRef *ref)
{
    ref->container = as<ContainerObject>(object, ObjectKind::container);
    if (!ref->container)
        return SAR_INVALIDHANDLEERR;
    return liveConnection(object, &ref->connection);
}

// Key generation, import and use of private keys need the user PIN.
inline ULONG requireUser(const Connection &c)
{
    return c.loggedIn(kUserPin) ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

}  // namespace softtoken
