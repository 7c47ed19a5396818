// The full token exercise: every step in its fixed order, with separator
// and title lines; the first failing step ends the run.
#include <cstdio>

#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"

namespace {

void separator() { std::printf("------------------------\n"); }

void title(const char *text) { std::printf("%s\n", text); }

// The steps after the connection; false at the first failure.
bool exerciseConnectedToken(const ExerciseCertificates &certificates) {
    separator();
    if (dev_info_test() != 0)
        return false;

    separator();
    // The device state is only printed; its value never ends the run.
    std::printf("skf dev state : %d\n", skfGetDevState());

    separator();
    if (gen_random_test() != 0)
        return false;

    separator();
    // The user PIN is verified only after the administrator PIN verified, because || stops at the
    // first non-zero code.
    if (pin_verify_test(ADMIN_TYPE) != 0 || pin_verify_test(USER_TYPE) != 0)
        return false;

    separator();
    // The PINs go to the interim ones and then back to the initial ones, so the later verification
    // steps can log in with the initial PINs again. The way back is tried only when the way
    // forward gave 0.
    if (pin_change_test(1) != 0 || pin_change_test(0) != 0)
        return false;

    separator();
    (void)pin_info_test();
    separator();

    // The key-pair steps need the user logged in again.
    const int verified = pin_verify_test(USER_TYPE);
    if (verified != 0) {
        std::printf("failed to gen sign keyPair verify， ret:0x%x\n", static_cast<unsigned>(verified));
        return false;
    }
    if (gen_sign_key_pair_test() != 0)
        return false;
    title("gen sign key pair success");
    separator();

    // Both containers get the same exercise encryption key pair, the user container first.
    if (import_enc_key_pair_test(kSkfUserContainer) != 0)
        return false;
    title("import sm2 enc key pair");
    if (import_enc_key_pair_test(kSkfAdminContainer) != 0)
        return false;
    title("import sm2 enc key pair");
    separator();

    if (sign_verify_test(kSkfUserContainer) != 0)
        return false;
    title("sign verify success");
    separator();

    if (import_session_key_test(kSkfAdminContainer) != 0) {
        title("failed to import super sessionKey");
        return false;
    }
    title("import super sessionKey success");
    separator();
    if (import_session_key_test(kSkfUserContainer) != 0) {
        title("failed to import user sessionKey");
        return false;
    }
    title("import user sessionKey success");
    separator();

    // The certificate imports and exports below all run after this administrator login.
    if (pin_verify_test(ADMIN_TYPE) != 0)
        return false;
    title("verify super pin");
    if (import_root_cert_test(certificates) != 0)
        return false;
    title("import root certificate");
    separator();
    if (export_root_cert_test() != 0)
        return false;
    title("export root certificate");
    separator();
    // The encryption certificate is imported before the signing one, and only the signing one is
    // exported back.
    if (import_cert_test(kSkfCertEnc, certificates) != 0)
        return false;
    title("import encrypt certificate");
    if (import_cert_test(kSkfCertSign, certificates) != 0)
        return false;
    title("import sign certificate");
    if (export_sign_cert_test() != 0)
        return false;
    title("export sign certificate");
    separator();

    // 1: no marker; 0: the marker is there.
    title(getSKFInitState() == 0 ? "success YDR key init" : "YDR key init failed!");
    separator();
    // The marker query only picks the title line; the run counts as completed either way.
    return true;
}

}  // namespace

// *connectFailed is cleared first so that only a failed connection sets it. A failed enumeration
// gives false with it clear, and the caller then still disconnects through its common exit.
bool runTokenExercise(const ExerciseCertificates &certificates, bool *connectFailed) {
    *connectFailed = false;
    separator();
    if (dev_enum_test() != 0)
        return false;
    if (dev_connect_test() != 0) {
        *connectFailed = true;
        return false;
    }
    return exerciseConnectedToken(certificates);
}
