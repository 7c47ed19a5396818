// The TLCP client's record layer, in one include: numbers and sizes,
// records, handshake messages, the key schedule, record protection and the
// connection.
#pragma once

#include "crypto/tls/tls_cbc.h"
#include "crypto/tls/tls_connect.h"
#include "crypto/tls/tls_handshake.h"
#include "crypto/tls/tls_prf.h"
#include "crypto/tls/tls_print.h"
#include "crypto/tls/tls_record.h"
#include "crypto/tls/tls_types.h"
