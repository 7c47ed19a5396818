// The fixture of the tests that watch a session's token handles: a
// ServedModule serving the objects a test names, the fake audit log open,
// and the token call log (token_call_log.h) started empty.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "audit_log.h"
#include "fake_audit.h"
#include "served_module.h"
#include "skf/skf_device.h"
#include "token_call_log.h"

class LoggedModuleTest : public ::testing::Test {
protected:
    void serve(std::initializer_list<const BusObjectEntry *> objects) {
        fakeaudit::reset();
        ASSERT_EQ(ydr_audit_open(), 0);
        tokenlog::reset();
        ASSERT_NO_FATAL_FAILURE(module_.start(objects));
    }
    void TearDown() override {
        fakeaudit::onRecord(nullptr);
        skfDisconnectDev();
        ydr_audit_close();
    }

    ServedModule module_;
};
