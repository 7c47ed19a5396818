// Internal: the one diagnostic line each failure of the TLS layer prints.
#pragma once

#include <cstdio>

#define tls_error_print() std::fprintf(stderr, "%s:%d:%s():\n", __FILE_NAME__, __LINE__, __func__)
