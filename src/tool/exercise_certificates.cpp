// Exercise steps on certificates: the CA certificate file (type 1) and the
// user container's signing (2) and encryption (3) certificates, read from
// files in the current directory before the exercise touches the token.
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "byte_print.h"
#include "skf/skf_config_file.h"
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

// One certificate file, whole and not empty; else its step's failure line
// and a line that names the file.
bool readCertificateFile(const char *path, const char *failureLine, std::string *contents) {
    std::optional<std::string> read = readWholeFile(path);
    if (read && !read->empty()) {
        *contents = std::move(*read);
        return true;
    }
    std::printf("%s\n", failureLine);
    std::fprintf(stderr,
                 "ERR: the exercise needs %s (a regular file, not empty, of at most %zu bytes): the token is "
                 "unchanged\n",
                 path, kMaxWholeFileBytes);
    return false;
}

}  // namespace

bool readExerciseCertificates(ExerciseCertificates *certificates) {
    return readCertificateFile(kRootCertificatePath, "failed to import root certificate", &certificates->root) &&
           readCertificateFile(kSignCertificatePath, "failed to read 2 certificate", &certificates->sign) &&
           readCertificateFile(kEncryptCertificatePath, "failed to read 3 certificate", &certificates->encrypt);
}

int import_root_cert_test(const ExerciseCertificates &certificates) {
    const std::string &text = certificates.root;
    // The text up to its first zero byte, as a string (readWholeFile bounds
    // the size well below what ULONG holds).
    const ULONG length = static_cast<ULONG>(strnlen(text.c_str(), text.size()));
    const int ret = skfImportCertificate(kSkfAdminContainer, kSkfCertCa, bytesOf(text), length);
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

int import_cert_test(int type, const ExerciseCertificates &certificates) {
    const std::string *data = nullptr;
    if (type == kSkfCertSign)
        data = &certificates.sign;
    else if (type == kSkfCertEnc)
        data = &certificates.encrypt;
    else
        return -1;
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
