// Shared pieces of the exported functions: the boundary that turns
// injected faults and exceptions into results, and handle resolution.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "connection.h"
#include "control.h"
#include "handle_table.h"
#include "skf.h"
#include "state_paths.h"

#define SKF_EXPORT extern "C" __attribute__((visibility("default")))

namespace softtoken {

// The connection an object was made on; a connection is its own.
inline Connection *connectionOf(HandleObject &object) {
    return object.kind() == ObjectKind::connection ? static_cast<Connection *>(&object) : object.connection().get();
}

// Settings of the directory the call is about: the object's connection's
// when the handle is valid, otherwise the current state directory's.
inline ControlMonitor &controlFor(const std::shared_ptr<HandleObject> &object) {
    if (object) {
        if (Connection *c = connectionOf(*object))
            return c->control();
    }
    return *ControlMonitor::forDir(currentStateDir());
}

// Runs body() -> ULONG unless a fault is injected for this function; no
// exception leaves. lengthOut is the call's output length, which a
// zero-length fault sets to 0.
template <class F>
ULONG guarded(const char *function, ControlMonitor &control, ULONG *lengthOut, F &&body) noexcept {
    try {
        InjectedFault fault;
        if (control.takeFault(function, &fault)) {
            if (!fault.zeroLength)
                return fault.result;
            if (lengthOut)
                *lengthOut = 0;
            return SAR_OK;
        }
        return body();
    } catch (const std::bad_alloc &) {
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_FAIL;
    }
}

// SAR_OK while the connection is open and its token is still inserted.
inline ULONG checkLive(const Connection *c) {
    if (!c || c->closed())
        return SAR_INVALIDHANDLEERR;
    return c->checkPresent();
}

// The entry of a call on a handle: finds the object and, with the fault
// check of guarded() first, answers SAR_INVALIDHANDLEERR unless it is a T;
// otherwise body(const std::shared_ptr<T> &) -> ULONG gives the result.
template <class T, class F>
ULONG withObject(const char *function, const void *handle, ULONG *lengthOut, F &&body) noexcept {
    auto object = HandleTable::instance().find(handle);
    return guarded(function, controlFor(object), lengthOut, [&]() -> ULONG {
        if (!object || object->kind() != T::kKind)
            return SAR_INVALIDHANDLEERR;
        return body(std::static_pointer_cast<T>(object));
    });
}

// As withObject, and the object's connection must be live (checkLive)
// before body(T &, Connection &) -> ULONG runs.
template <class T, class F>
ULONG withLiveObject(const char *function, const void *handle, ULONG *lengthOut, F &&body) noexcept {
    return withObject<T>(function, handle, lengthOut, [&](const std::shared_ptr<T> &object) -> ULONG {
        Connection *c = connectionOf(*object);
        ULONG rv = checkLive(c);
        if (rv != SAR_OK)
            return rv;
        return body(*object, *c);
    });
}

using ConnectionPtr = std::shared_ptr<Connection>;

// withObject for a device handle: body(const ConnectionPtr &) -> ULONG.
template <class F>
ULONG withDevice(const char *function, DEVHANDLE hDev, ULONG *lengthOut, F &&body) noexcept {
    return withObject<Connection>(function, hDev, lengthOut, std::forward<F>(body));
}

// withLiveObject for a device handle: body(Connection &) -> ULONG.
template <class F>
ULONG withLiveDevice(const char *function, DEVHANDLE hDev, ULONG *lengthOut, F &&body) noexcept {
    return withLiveObject<Connection>(function, hDev, lengthOut,
                                      [&](Connection &c, Connection &) -> ULONG { return body(c); });
}

// Size-query rule shared by the calls that return variable-size data:
// a null buffer asks for the size, a short buffer gets
// SAR_BUFFER_TOO_SMALL with the size needed.
inline ULONG checkOutputBuffer(const void *buffer, ULONG *length, size_t needed, bool *query) {
    *query = buffer == nullptr;
    // An output no ULONG can size (a near-4 GiB update on top of pending
    // bytes) is refused rather than reported with a wrapped length.
    if (needed > UINT32_MAX)
        return SAR_INDATALENERR;
    if (*query) {
        *length = static_cast<ULONG>(needed);
        return SAR_OK;
    }
    if (*length < needed) {
        *length = static_cast<ULONG>(needed);
        return SAR_BUFFER_TOO_SMALL;
    }
    return SAR_OK;
}

// Output written in place under the size-query rule: with room for
// `needed` bytes, write(size_t *written) -> ULONG fills the buffer, and on
// success *length becomes the count it wrote.
template <class F>
ULONG writeOutput(void *buffer, ULONG *length, size_t needed, F &&write) {
    bool query = false;
    ULONG rv = checkOutputBuffer(buffer, length, needed, &query);
    if (rv != SAR_OK || query)
        return rv;
    size_t written = 0;
    rv = write(&written);
    if (rv == SAR_OK)
        *length = static_cast<ULONG>(written);
    return rv;
}

// size bytes of data returned under the size-query rule.
inline ULONG copyOutput(void *buffer, ULONG *length, const void *data, size_t size) {
    return writeOutput(buffer, length, size, [&](size_t *written) -> ULONG {
        if (size > 0)
            std::memcpy(buffer, data, size);
        *written = size;
        return SAR_OK;
    });
}

// What a name argument of some kind of object may be: 1 to maxLength
// characters; a lookup of a name no such object can have finds nothing.
struct NameRule {
    size_t maxLength;
    ULONG notFound;
};

// A name for a new object: SAR_INVALIDPARAMERR when it is null,
// SAR_NAMELENERR when it is empty or too long.
inline ULONG nameArgument(const char *s, const NameRule &rule, std::string *out) {
    if (!s)
        return SAR_INVALIDPARAMERR;
    size_t n = strnlen(s, rule.maxLength + 1);
    if (n == 0 || n > rule.maxLength)
        return SAR_NAMELENERR;
    out->assign(s, n);
    return SAR_OK;
}

// A name of an object to look up: as nameArgument, with rule.notFound in
// place of SAR_NAMELENERR.
inline ULONG existingNameArgument(const char *s, const NameRule &rule, std::string *out) {
    ULONG rv = nameArgument(s, rule, out);
    return rv == SAR_NAMELENERR ? rule.notFound : rv;
}

}  // namespace softtoken
