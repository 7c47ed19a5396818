// The entry of calls on a container handle, access to the container's
// record, and the login that key operations need.
#pragma once

#include "api_common.h"

namespace softtoken {

// Runs body(ContainerObject &, Connection &) -> ULONG for a container
// whose connection is live (see withLiveObject).
template <class F>
ULONG withContainer(const char *function, HCONTAINER hContainer, ULONG *lengthOut, F &&body) noexcept {
    return withLiveObject<ContainerObject>(function, hContainer, lengthOut, std::forward<F>(body));
}

// fn(const ContainerRecord &) -> ULONG on the container's record under the
// store's read lock; SAR_OBJERR once the container was deleted.
template <class F>
ULONG readContainer(Connection &c, const ContainerObject &container, F &&fn) {
    return c.store().read([&](const TokenState &s) -> ULONG {
        auto it = s.containers.find(container.name());
        if (it == s.containers.end())
            return SAR_OBJERR;
        return fn(it->second);
    });
}

// fn(TokenState &, ContainerRecord &, bool *commit) -> ULONG as a change
// of the store (see TokenStore::update); SAR_OBJERR once the container
// was deleted.
template <class F>
ULONG updateContainer(Connection &c, const ContainerObject &container, F &&fn) {
    return c.store().update([&](TokenState &s, bool *commit) -> ULONG {
        auto it = s.containers.find(container.name());
        if (it == s.containers.end())
            return SAR_OBJERR;
        return fn(s, it->second, commit);
    });
}

// Key generation, import and use of private keys need the user PIN.
inline ULONG requireUser(const Connection &c) { return c.loggedIn(kUserPin) ? SAR_OK : SAR_USER_NOT_LOGGED_IN; }

// A private key of the container for use: null with *rv saying why when
// the user PIN is not verified or the key is missing.
inline std::shared_ptr<const SM2_KEY> userPrivateKey(Connection &c, const ContainerObject &container, bool signing,
                                                     ULONG *rv) {
    *rv = requireUser(c);
    if (*rv != SAR_OK)
        return nullptr;
    return c.store().key(container.name(), signing, rv);
}

}  // namespace softtoken
