// SPDX-License-Identifier: GPL-3.0-or-later
// One application object for the window tests on Windows, on Windows' own
// platform (under wine, on the X server it draws to).
#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    brevikon::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
