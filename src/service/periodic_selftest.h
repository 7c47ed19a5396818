// The GLib main-loop thread and the periodic self-test it dispatches.
#pragma once

#include <glib.h>

#include "module_context.h"

// Period of the self-test timer.
inline constexpr unsigned kSelfTestPeriodSeconds = 14400;

// Timer callback (user data: the ModuleContext); always keeps the timer.
gboolean periodicSelfTest(gpointer context);

// Runs the loop until it is quit.
void mainLoopThread(GMainLoop *loop);
