// Shared pieces of the exported functions: the boundary that turns
// injected faults and exceptions into results, and handle resolution.
#pragma once

#include <memory>
#include <new>

#include "connection.h"
#include "control.h"
#include "handle_table.h"
#include "skf.h"
#include "state_paths.h"

#define SKF_EXPORT extern "C" __attribute__((visibility("default")))

namespace softtoken {

// Settings of the directory the call is about: the object's connection's
// when the handle is valid, otherwise the current state directory's.
inline ControlMonitor &controlFor(const std::shared_ptr<HandleObject> &object)
{
    if (object) {
        if (object->kind() == ObjectKind::connection)
            return static_cast<Connection &>(*object).control();
        if (object->connection())
            return object->connection()->control();
    }
    return *ControlMonitor::forDir(currentStateDir());
}

// Runs body() -> ULONG unless a fault is injected for this function; no
// exception leaves. lengthOut is the call's output length, which a
// zero-length fault sets to 0.
template <class F>
ULONG guarded(const char *function, ControlMonitor &control, ULONG *lengthOut, F &&body) noexcept
{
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

// The connection an object belongs to, checked for presence.
inline ULONG liveConnection(const std::shared_ptr<HandleObject> &object, Connection **out)
{
    Connection *c = object->kind() == ObjectKind::connection
                        ? static_cast<Connection *>(object.get())
                        : object->connection().get();
    if (!c || c->closed())
        return SAR_INVALIDHANDLEERR;
    ULONG rv = c->checkPresent();
    if (rv != SAR_OK)
        return rv;
    *out = c;
    return SAR_OK;
}

template <class T>
std::shared_ptr<T> as(const std::shared_ptr<HandleObject> &object, ObjectKind kind)
{
    if (!object || object->kind() != kind)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Size-query rule shared by the calls that return variable-size data:
// a null buffer asks for the size, a short buffer gets
// SAR_BUFFER_TOO_SMALL with the size needed.
inline ULONG checkOutputBuffer(const void *buffer, ULONG *length, size_t needed, bool *query)
{
    *query = buffer == nullptr;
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

// A NUL-terminated argument, or false when it is null.
inline bool argString(const char *s, std::string *out)
{
    if (!s)
        return false;
    *out = s;
    return true;
}

}  // namespace softtoken
