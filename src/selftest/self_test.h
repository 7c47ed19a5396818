// The self-tests of the token and the module, and their driver.
// Everything here runs on the caller's thread and takes no lock of its own.
#pragma once

#include "selftest/conformance_test.h"
#include "selftest/integrity_check.h"
#include "selftest/known_answer_tests.h"
#include "selftest/poker_test.h"
#include "selftest/result_codes.h"

// Logs in with the stored user PIN, runs the poker test (a second time when
// the first run fails), the SM2, SM3 and symmetric known-answer tests and the
// conformance test, and last the self-integrity check. The first failure
// ends the run, and a line on standard error names the step that failed
// (for the integrity check, with what it found). 0; 1 login failed; 0xE004
// to 0xE008; or the integrity check's code. The user stays logged in
// afterwards.
int selfTest();
