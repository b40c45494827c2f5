// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/build_frame.h"

#include <string>
#include <vector>

#include "protocol/cp1251.h"

namespace brevikon::script {

Frame BuildFrame(const CliOptions& options) {
    std::vector<std::string> texts;
    texts.reserve(options.fields.size());
    for (const std::string& field : options.fields) texts.push_back(Utf8ToCp1251(field));
    CommandContext context;
    context.brightPosition = options.brightPosition;
    // The clock is read once, and only by the command that sends it.
    if (options.command == Command::DT)
        context.clock = options.time ? *options.time : LocalTimeNow();
    const std::string body =
        BodyFromTexts(options.command, Utf8ToCp1251(options.addrText), texts, context);
    return CompleteFrame(body, options.proto);
}

}  // namespace brevikon::script
