// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of brevikon-cli, parsed into plain values. The options
// are one table (args.cpp), from which both the parser and --help work.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/settings.h"

namespace brevikon::cli {

// The settings themselves (CliOptions) and what a script reads of them are
// in script/settings.h.
using script::CliOptions;
using script::Mode;
using script::UsageError;

// Parses the arguments after the program name. Throws UsageError.
CliOptions ParseArgs(std::span<const char* const> args);

// What to warn of in scan's --probe: a command that writes to the boards,
// and its numeric FIELDs as FieldNotes has them.
std::vector<std::string> ProbeNotes(const CliOptions& options);

// --help, made from the option table.
std::string UsageText();
// COMMAND --help: the forms, the description and the options of one
// command (a subcommand's word or a frame's COMMAND, in any case). Throws
// UsageError for a word that is neither.
std::string CommandUsageText(std::string_view word);
// --version: the program's name and the version the packages carry.
std::string VersionText();

}  // namespace brevikon::cli
