// Exercise steps on certificates: the CA certificate file (type 1) and the
// user container's signing (2) and encryption (3) certificates, read from
// files in the current directory.
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "byte_print.h"
#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"

namespace {

constexpr const char *kRootCertificatePath = "./qiv_sm2.crt";
constexpr const char *kSignCertificatePath = "./sign_test.crt";
constexpr const char *kEncryptCertificatePath = "./enc_test.crt";

const uint8_t *bytesOf(const std::string &text) { return reinterpret_cast<const uint8_t *>(text.data()); }

void printCertificate(const SkfBytes &data) {
    std::printf("cert:\n");
    printBytesAsText(data.data(), data.size());
    std::printf("\ncertLen:%d\n", static_cast<int>(data.size()));
}

}  // namespace

int import_root_cert_test() {
    const std::optional<std::string> text = readWholeFile(kRootCertificatePath);
    if (!text) {
        std::printf("failed to import root certificate\n");
        return -1;
    }
    // The text up to its first zero byte, as a string (readWholeFile bounds
    // the size well below what ULONG holds).
    const ULONG length = static_cast<ULONG>(strnlen(text->c_str(), text->size()));
    const int ret = skfImportCertificate(kSkfAdminContainer, kSkfCertCa, bytesOf(*text), length);
    if (ret != 0)
        std::printf("failed to import root certificate\n");
    return ret;
}

int export_root_cert_test() {
    SkfBytes data;
    const int ret = skfExportCertificate(kSkfAdminContainer, kSkfCertCa, &data);
    if (ret != 0) {
        std::printf("failed to export root certificate\n");
        return ret;
    }
    printCertificate(data);
    return 0;
}

int import_cert_test(int type) {
    const char *path = nullptr;
    if (type == kSkfCertSign)
        path = kSignCertificatePath;
    else if (type == kSkfCertEnc)
        path = kEncryptCertificatePath;
    else
        return -1;
    const std::optional<std::string> data = readWholeFile(path);
    if (!data) {
        std::printf("failed to read %d certificate\n", type);
        return -1;
    }
    static_assert(kMaxWholeFileBytes <= std::numeric_limits<ULONG>::max());
    const int ret = skfImportCertificate(kSkfUserContainer, type, bytesOf(*data), static_cast<ULONG>(data->size()));
    if (ret != 0)
        std::printf("failed to import %d certificate\n", type);
    return ret;
}

int export_sign_cert_test() {
    SkfBytes data;
    const int ret = skfExportCertificate(kSkfUserContainer, kSkfCertSign, &data);
    if (ret != 0) {
        std::printf("failed to export user certificate\n");
        return ret;
    }
    printCertificate(data);
    return 0;
}
