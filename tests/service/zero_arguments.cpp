/*
 * Appends a zero value for each argument of a signature, placing the session id first.
 */
#include "zero_arguments.h"

#include "signature_arguments.h"

int appendZeroArguments(sd_bus_message *message, const char *signature, uint32_t sid) {
    ZeroValues zero(sid);
    return appendArguments(message, signature, zero);
}
