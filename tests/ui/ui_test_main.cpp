// SPDX-License-Identifier: GPL-3.0-or-later
// One application object for all window tests, on the offscreen platform
// unless the environment names another.
#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    brevikon::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
