// A handler's own argument rules as steps of a BusRequest chain: each
// passes when the rule holds and otherwise refuses the call with 4097.
#pragma once

#include "bus_codes.h"
#include "bus_request.h"

// Refused with the parse line carrying 4097's description.
inline bool requireArguments(BusRequest &request, bool rulesHold) {
    return rulesHold || request.refuseArguments(kBusBadParameters);
}

// Refused with no console line.
inline bool requireArgumentsQuietly(BusRequest &request, bool rulesHold) {
    if (rulesHold)
        return true;
    request.fail(kBusBadParameters);
    return false;
}
