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

int genRandom(BusRequest &request) { return notServedYet(request); }
int genSm2KeyPair(BusRequest &request) { return notServedYet(request); }
int importSm2KeyPair(BusRequest &request) { return notServedYet(request); }
int sm2SignData(BusRequest &request) { return notServedYet(request); }
int sm2Verify(BusRequest &request) { return notServedYet(request); }
int exportPublicKey(BusRequest &request) { return notServedYet(request); }
