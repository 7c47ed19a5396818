// Not served yet: every member checks its caller and answers 1.
#include "bus_request.h"
#include "cryptographic_methods.h"

namespace {

int notServedYet(BusRequest &request) {
    uint32_t sid = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid, false))
        return request.result();
    return request.fail(kBusTokenFailure);
}

}  // namespace

int generateAndExportSessionKey(BusRequest &request) { return notServedYet(request); }
int importSessionKey(BusRequest &request) { return notServedYet(request); }
int extEncrypt(BusRequest &request) { return notServedYet(request); }
int extDecrypt(BusRequest &request) { return notServedYet(request); }
int extSm2Sign(BusRequest &request) { return notServedYet(request); }
int extSm2Verify(BusRequest &request) { return notServedYet(request); }
