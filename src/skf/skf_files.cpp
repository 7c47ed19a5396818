// Files and certificates on the token, and the initialisation marker.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "skf/skf_file_replace.h"
#include "skf/skf_files.h"
#include "skf/skf_state.h"
#include "skf/skf_token_file.h"

using skf_internal::layerState;
using skf_internal::lockLayer;
using skf_internal::readableBytes;
using skf_internal::replaceTokenFile;
using skf_internal::selectContainer;

namespace {

// Reads a whole file back; the last byte read becomes a zero byte, so text
// stored without a terminator comes back terminated (its last character
// lost). A file that reads as zero bytes gives an empty buffer.
int readFileBack(HAPPLICATION app, const char *fileName, SkfBytes *data) {
    // SKF_GetFileInfo and SKF_ReadFile take a non-const name, so they get this writable copy of
    // the file name.
    std::string name = fileName;
    FILEATTRIBUTE attributes{};
    if (SKF_GetFileInfo(app, name.data(), &attributes) != SAR_OK) {
        std::fprintf(stderr, "ERR: get CA file info\n");
        return kSkfFailure;
    }
    SkfBytes buffer;
    try {
        // The buffer always holds at least one byte, so the read gets a real pointer even for an
        // empty file: FileSize 0 gives a one-byte buffer, which the resize below cuts back to zero
        // bytes.
        buffer.assign(std::max<ULONG>(attributes.FileSize, 1), 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERR: malloc CA file\n");
        return kSkfFailure;
    }
    // read starts at the size asked for, and the call may lower it to the number of bytes it
    // really read.
    ULONG read = attributes.FileSize;
    if (SKF_ReadFile(app, name.data(), 0, attributes.FileSize, buffer.data(), &read) != SAR_OK) {
        std::fprintf(stderr, "ERR: read file\n");
        *data = SkfBytes{};
        return kSkfFailure;
    }
    // A count reported above FileSize is capped at FileSize. For example, FileSize 10 with 10
    // bytes read keeps ten bytes, and byte 9 becomes the zero byte.
    read = std::min(read, attributes.FileSize);
    buffer.resize(read);
    if (read > 0)
        buffer[read - 1] = 0;
    *data = std::move(buffer);
    return kSkfOk;
}

// Types 1, 2 and 3 map to indexes 0, 1 and 2. Zero, a negative type or anything above 3 gives
// null, which the callers turn into an "ERR: " line before they take the lock.
const char *tlcpFileName(int type) {
    if (type < 1 || type > 3)
        return nullptr;
    return kSkfTlcpFileNames[type - 1];
}

}  // namespace

// The checks run in this order: flag range, administrator login, then connection. So a bad flag or
// a missing login gives 1 even when no token is connected, not 7.
int skfImportQivCaCertificate(int flag, const uint8_t *data, std::size_t length) {
    auto lock = lockLayer();
    const auto &state = layerState();
    if (flag < 0 || flag > 2) {
        std::fprintf(stderr, "ERR: skfImportQivCaCertificate certFlag %d\n", flag);
        return kSkfFailure;
    }
    // This is the layer's own flag, which skfVerifyPIN sets for ADMIN_TYPE and
    // skfForgetAdminPinVerified clears. The token's login state is not asked here.
    if (state.adminPinVerified != 1) {
        std::fprintf(stderr, "ERR: admin`s pin needs to be verified first\n");
        return kSkfFailure;
    }
    if (state.handler.hApp == nullptr)
        return kSkfNotConnected;
    // replaceTokenFile checks data and length: a null pointer with a non-zero length, or a length
    // beyond ULONG, gives 1. It then runs recovery, the recovery copy and the write.
    return replaceTokenFile(state.handler.hApp, skf_internal::replacedCaFile(flag), data, length);
}

// No administrator check here: the type alone picks the file. The type is checked before the lock
// is taken.
int skfImportTLCPFile(int type, const uint8_t *data, std::size_t length) {
    const char *fileName = tlcpFileName(type);
    if (fileName == nullptr) {
        std::fprintf(stderr, "ERR: skfImportTLCPFile type %d\n", type);
        return kSkfFailure;
    }
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;
    return replaceTokenFile(h.hApp, skf_internal::replacedTlcpFile(type), data, length);
}

// The type and a null output are both refused before the lock, so neither needs a connection.
int skfExportTLCPFile(int type, SkfBytes *data) {
    const char *fileName = tlcpFileName(type);
    if (fileName == nullptr) {
        std::fprintf(stderr, "ERR: skfExportTLCPFile type %d\n", type);
        return kSkfFailure;
    }
    if (data == nullptr)
        return kSkfFailure;
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;
    return readFileBack(h.hApp, fileName, data);
}

int skfImportCertificate(int selector, int type, const uint8_t *data, ULONG length) {
    auto lock = lockLayer();
    const auto &state = layerState();
    // The container is selected first, so a missing container gives 7 even for type 1, which never
    // uses it.
    HCONTAINER container = selectContainer(state.handler, selector);
    if (container == nullptr || state.handler.hApp == nullptr)
        return kSkfNotConnected;
    if (data == nullptr && length > 0)
        return kSkfFailure;

    if (type == kSkfCertSign || type == kSkfCertEnc) {
        const BOOL sign = type == kSkfCertSign ? TRUE : FALSE;
        const ULONG result = SKF_ImportCertificate(container, sign, readableBytes(data), length);
        if (result != SAR_OK) {
            std::fprintf(stderr, "ERR: skfImportCertificate 0x%x\n", static_cast<unsigned>(result));
            return kSkfFailure;
        }
        return kSkfOk;
    }
    if (type == kSkfCertCa) {
        if (state.adminPinVerified != 1) {
            std::fprintf(stderr, "ERR: admin's pin needs to be verified first\n");
            return kSkfFailure;
        }
        // The ULONG length widens to replaceTokenFile's std::size_t, so its beyond-ULONG check
        // cannot fire on this path.
        return replaceTokenFile(state.handler.hApp, skf_internal::replacedCaCertificateFile(), data, length);
    }
    std::fprintf(stderr, "ERR: skfImportCertificate certFlag %d\n", type);
    return kSkfFailure;
}

int skfExportCertificate(int selector, int type, SkfBytes *data) {
    auto lock = lockLayer();
    const auto &state = layerState();
    HCONTAINER container = selectContainer(state.handler, selector);
    if (container == nullptr || state.handler.hApp == nullptr)
        return kSkfNotConnected;
    if (data == nullptr)
        return kSkfFailure;

    // The CA certificate file comes back through readFileBack, so its last byte read becomes a
    // zero byte.
    if (type == kSkfCertCa)
        return readFileBack(state.handler.hApp, kSkfCaCertificateFile, data);
    if (type != kSkfCertSign && type != kSkfCertEnc) {
        std::fprintf(stderr, "ERR: skfExportCertificate certFlag %d\n", type);
        return kSkfFailure;
    }

    const BOOL sign = type == kSkfCertSign ? TRUE : FALSE;
    ULONG needed = 0;
    // The first call passes no buffer and only learns the size needed; the second call below fills
    // a buffer of that size.
    ULONG result = SKF_ExportCertificate(container, sign, nullptr, &needed);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfExportCertificate ret 0x%x\n", static_cast<unsigned>(result));
        return kSkfFailure;
    }
    // A size of zero is refused rather than handing back an empty certificate.
    if (needed == 0) {
        std::fprintf(stderr, "ERR: skfExportCertificate len %d\n", static_cast<int>(needed));
        return kSkfFailure;
    }
    SkfBytes buffer;
    try {
        buffer.assign(needed, 0);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERR: malloc CA file\n");
        return kSkfFailure;
    }
    ULONG written = needed;
    result = SKF_ExportCertificate(container, sign, buffer.data(), &written);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: skfExportCertificate 0x%x\n", static_cast<unsigned>(result));
        *data = SkfBytes{};
        return kSkfFailure;
    }
    // The size the second call reports is capped at the size of the buffer that was allocated.
    buffer.resize(std::min(written, needed));
    *data = std::move(buffer);
    return kSkfOk;
}

int importCertificate(int selector, int type, const uint8_t *data, ULONG length) {
    return skfImportCertificate(selector, type, data, length);
}

int exportCertificate(int selector, int type, SkfBytes *data) { return skfExportCertificate(selector, type, data); }

int getSKFInitState() {
    auto lock = lockLayer();
    const auto &h = layerState().handler;
    if (h.hApp == nullptr)
        return kSkfNotConnected;
    std::string name = kSkfInitMarkerFile;
    FILEATTRIBUTE attributes{};
    // Only SAR_FILE_NOT_EXIST gives 1. Success and every other error give 0, so a failed query
    // reads as "initialised".
    return SKF_GetFileInfo(h.hApp, name.data(), &attributes) == SAR_FILE_NOT_EXIST ? 1 : 0;
}
