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

// Runs the loop until it is quit.
void mainLoopThread(GMainLoop *loop);
