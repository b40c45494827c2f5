// SPDX-License-Identifier: GPL-3.0-or-later
// The frame that brevikon-cli prints (or sends), built from its options.
#pragma once

#include "script/settings.h"
#include "protocol/frame.h"

namespace brevikon::script {

// Reads the texts as the window reads its boxes (after conversion from UTF-8
// to Windows-1251) and completes the frame under the chosen variant.
Frame BuildFrame(const CliOptions& options);

}  // namespace brevikon::script
