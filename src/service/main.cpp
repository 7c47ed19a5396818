// qiv-corvane: serves one SKF token on the D-Bus system bus.
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "audit_log.h"
#include "bus_service.h"
#include "device_events.h"
#include "module_context.h"
#include "periodic_selftest.h"
#include "skf/skf_wrapper.h"
#include "stop_signal.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"

namespace {

// Ends the device-event thread: cancels its pending wait until it has
// seen the stop request. Answers the first cancel request's result.
int stopDeviceEventThread(std::thread &thread, DeviceEventThreadControl &control) {
    control.stopRequested.store(true);
    int firstResult = -1;
    while (!control.ended.load()) {
        std::optional<std::string> unused;
        const int r = skfWaitForDevEvent(&unused, 1);
        if (firstResult < 0) {
            firstResult = r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread.join();
    return firstResult < 0 ? skfWaitForDevEvent(nullptr, 1) : firstResult;
}

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

// Stops the GLib loop, its timer and the device-event thread, releases the
// TLCP channels clients left open, then frees the module and closes the
// audit log. Answers the cancel request's result.
int cleanUp(GMainLoop *loop, std::thread &loopThread, guint timerId, std::thread &deviceThread,
            DeviceEventThreadControl &deviceControl, ModuleContext *context) {
    // Quit from inside the loop: a quit before the loop runs is lost.
    g_idle_add(quitLoop, loop);
    loopThread.join();
    g_source_remove(timerId);
    g_main_loop_unref(loop);
    const int cancelResult = stopDeviceEventThread(deviceThread, deviceControl);
    releaseAllTlcpChannels();
    freeModuleContext(context);
    ydr_audit_close();
    return cancelResult;
}

}  // namespace

int main() {
    // A write to a pipe or socket whose reader has gone (standard output
    // into a closed pipe, a TLCP peer or relay pipe) is a failed write for
    // its caller, never the end of the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    // Status lines are read line by line (journal, pipes).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // SIGTERM and SIGINT reach the bus loop through a descriptor; every
    // thread started below inherits their block.
    StopSignalFd stopSignal;

    ModuleContext *context = newModuleContext();
    if (context == nullptr) {
        std::printf("init module context failed\n");
        return 1;
    }

    DeviceEventThreadControl deviceControl;
    std::thread deviceThread;
    try {
        deviceThread = std::thread(deviceEventThread, context, &deviceControl);
    } catch (const std::system_error &) {
        std::printf("pthread create fail\n");
        std::fflush(stdout);
        std::_Exit(0);
    }

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    const guint timerId = g_timeout_add_seconds(selfTestPeriodSeconds(), periodicSelfTest, context);
    std::thread loopThread;
    try {
        loopThread = std::thread(mainLoopThread, loop);
    } catch (const std::system_error &) {
        std::printf("pthread create fail\n");
        std::fflush(stdout);
        std::_Exit(0);
    }

    const int opened = ydr_audit_open();
    if (opened < 0) {
        std::fprintf(stderr, "init audit failed: %s\n", std::strerror(-opened));
        return cleanUp(loop, loopThread, timerId, deviceThread, deviceControl, context);
    }

    std::printf("ydr service start.\n");
    const int e = runBusService(context, stopSignal.fd());
    if (e == 0) {
        // Asked to stop: the same orderly clean-up, then a normal exit.
        cleanUp(loop, loopThread, timerId, deviceThread, deviceControl, context);
        return 0;
    }
    std::fprintf(stderr, "init dbus daemon failed: %s\n", std::strerror(-e));
    std::fflush(stdout);
    // The threads, the loop and the sessions end with the process.
    std::_Exit(e);
}
