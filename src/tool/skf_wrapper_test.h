// The steps with which ydr-init drives a token: the three device steps its
// commands share, and the steps of the full token exercise. Each prints its
// own lines on standard output and gives 0 for success, the failing call's
// code, or -1 where a certificate file cannot be read, a buffer cannot be
// had or a certificate type is not 2 or 3.
#pragma once

#include <string>

// Device steps.
// skfEnumDev; prints "skf enum devlist <first name> ret: 0x<code>".
int dev_enum_test();
// skfConnectDev("ES3000GM VCR 1"); prints "skf init ret: 0x<code>".
int dev_connect_test();
// skfDisconnectDev; prints "skf close ret: 0x<code>".
int dev_close_test();

// Device information, random numbers and device events.
int dev_info_test();
int gen_random_test();
// Waits for one device event and, on an insertion, connects; gives 0.
int dev_event_wait_test();
// Cancels a pending wait for a device event.
int dev_event_cancel_test();

// PINs: the initial PIN of the type (ADMIN_TYPE or USER_TYPE); the change
// of both PINs to the interim ones (towardsInterim != 0) or back; the PIN
// information of both.
int pin_verify_test(int pinType);
int pin_change_test(int towardsInterim);
int pin_info_test();

// Keys: new signing key pairs in both containers; the exercise encryption
// key pair imported into the selected container; sign and verify with the
// container's signing key; a session key wrapped to the container's
// encryption key and imported back.
int gen_sign_key_pair_test();
int import_enc_key_pair_test(int selector);
int sign_verify_test(int selector);
int import_session_key_test(int selector);

// Certificates, from "./qiv_sm2.crt" (type 1), "./sign_test.crt" (type 2)
// and "./enc_test.crt" (type 3), read before the exercise starts.
struct ExerciseCertificates {
    std::string root;
    std::string sign;
    std::string encrypt;
};
// Reads the three files whole; false at the first that is missing,
// unreadable, empty, larger than 1 MiB, a symbolic link or not a regular
// file, after that step's failure line and a line on standard error that
// names the file.
bool readExerciseCertificates(ExerciseCertificates *certificates);
int import_root_cert_test(const ExerciseCertificates &certificates);
int export_root_cert_test();
int import_cert_test(int type, const ExerciseCertificates &certificates);
int export_sign_cert_test();

// The whole exercise from enumeration to the initialisation marker; true
// when every step up to the marker query ran. The caller ends with the
// common exit; a failed connection ends the tool at once (*connectFailed).
bool runTokenExercise(const ExerciseCertificates &certificates, bool *connectFailed);
