// The TLCP code's failure report: one line naming the source file, the line
// and the function, on standard error. Results follow GmSSL's convention,
// 1 for success and -1 for failure.
#pragma once

#include <cstdio>

#define TLCP_ERROR() TLCP_ERROR_IN(__func__)
// For a helper that reports on behalf of the operation that called it.
#define TLCP_ERROR_IN(operation) std::fprintf(stderr, "%s:%d:%s():\n", __FILE__, __LINE__, (operation))
