// The token access layer: the only caller of the SKF interface.
// Results are ints, 0 for success (codes in skf_result.h); failures print
// one "ERR: " line on standard error. Buffers the layer fills are owned by
// the caller. For the locking rule see skf_device.h.
#pragma once

#include "skf/skf_connection.h"
#include "skf/skf_crypto.h"
#include "skf/skf_device.h"
#include "skf/skf_files.h"
#include "skf/skf_pem.h"
#include "skf/skf_pin.h"
#include "skf/skf_provision.h"
#include "skf/skf_result.h"
#include "skf/skf_settings.h"
