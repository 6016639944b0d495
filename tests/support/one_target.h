// SPDX-License-Identifier: MIT
// A step of the shared program tested on its own: the scripted drive is the run's one target, the
// built-in definition is in force with its entry selected, and the capturing host shows what the operator
// would see.
#pragma once
#include <gtest/gtest.h>

#include "base/definition.h"
#include "command/cmdapi.h"
#include "support/fakes.h"

namespace test {

class OneTarget : public ::testing::Test {
protected:
    ScriptedDevice dev;
    TestHost host;

    void SetUp() override {
        Install(&dev, &host);
        dev.InitCmdApi();
        dev.targets = 1;
        gDevn = 1;
        SetDefData();
        SelDefEntry(0);
    }
};

}  // namespace test
