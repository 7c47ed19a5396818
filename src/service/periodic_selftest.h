// The GLib main-loop thread and the periodic self-test it dispatches.
#pragma once

#include <glib.h>

#include "module_context.h"

// Period of the self-test timer.
inline constexpr unsigned kSelfTestPeriodSeconds = 14400;
// Test-only override of the period, read once at start-up.
inline constexpr const char *kSelfTestPeriodEnv = "QIV_CORVANE_SELFTEST_PERIOD";

// The period in force: kSelfTestPeriodSeconds unless overridden.
unsigned selfTestPeriodSeconds();

// Timer callback (user data: the ModuleContext); always keeps the timer.
gboolean periodicSelfTest(gpointer context);

// The module's self-test as the timer runs it, whether or not the token is
// marked present: under moduleMutex, status YdrSelftest, then YdrError,
// YdrInit or YdrWork from the outcome, with the status lines only.
void runModuleSelfTest(ModuleContext *context);

// Runs the module's self-test when a bus method asked for it
// (selfTestRequested), once, as runModuleSelfTest does, except that a
// self-test failing in its poker test alone runs once more before its
// outcome counts. Called by the bus thread after a call has been answered,
// holding nothing of that call.
void runRequestedSelfTest(ModuleContext *context);

// Runs the loop until it is quit.
void mainLoopThread(GMainLoop *loop);
