// Preloaded into the daemon by the export tests: while the file named by
// CORVANE_EXPORT_KEY_FAULT_FILE exists, every public key that
// SKF_ExportPublicKey hands out is spoiled as the file says: "layout" puts
// a byte into the unused first half of the X field, "curve" moves the point
// off the curve, "short" reports a record of 100 bytes.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "skf.h"

extern "C" __attribute__((visibility("default"))) ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag,
                                                                            BYTE *pbBlob, ULONG *pulBlobLen) {
    using ExportFn = ULONG (*)(HCONTAINER, BOOL, BYTE *, ULONG *);
    static const auto next = reinterpret_cast<ExportFn>(dlsym(RTLD_NEXT, "SKF_ExportPublicKey"));
    if (next == nullptr)
        return SAR_FAIL;
    const ULONG result = next(hContainer, bSignFlag, pbBlob, pulBlobLen);
    const char *path = std::getenv("CORVANE_EXPORT_KEY_FAULT_FILE");
    if (result != SAR_OK || path == nullptr || pbBlob == nullptr || pulBlobLen == nullptr ||
        *pulBlobLen < sizeof(ECCPUBLICKEYBLOB))
        return result;
    std::string fault;
    std::ifstream(path) >> fault;
    auto *blob = reinterpret_cast<ECCPUBLICKEYBLOB *>(pbBlob);
    if (fault == "layout")
        blob->XCoordinate[0] = 1;
    else if (fault == "curve")
        blob->YCoordinate[63] ^= 1;
    else if (fault == "short")
        *pulBlobLen = 100;
    return result;
}
