// A module context in YdrWork over a provisioned software token, with bus
// objects of the daemon served in process on a DirectBusPair: for tests that
// drive the real handlers without a bus daemon.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "bus_objects.h"
#include "corvane_harness.h"
#include "direct_bus_pair.h"
#include "module_context.h"
#include "soft_token_env.h"

struct ServedModule {
    struct ContextFree {
        void operator()(ModuleContext *context) const { freeModuleContext(context); }
    };

    // Creates, provisions and connects the token, then serves `objects`.
    void start(std::initializer_list<const BusObjectEntry *> objects) {
        token.createAndInsert();
        ASSERT_EQ(bustest::provisionConnectedToken(bustest::TokenSetup::Initialised), 0);
        context.reset(newModuleContext());
        ASSERT_NE(context, nullptr);
        setYdrStatus(context.get(), YdrWork);
        ASSERT_TRUE(pair.ok());
        for (const BusObjectEntry *object : objects)
            ASSERT_TRUE(pair.add(*object, context.get()));
        pair.serve();
    }

    // Destroyed in reverse: the pair stops serving before the context goes.
    testsupport::SoftTokenEnv token;
    std::unique_ptr<ModuleContext, ContextFree> context;
    DirectBusPair pair;
};
