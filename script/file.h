// SPDX-License-Identifier: GPL-3.0-or-later
// Files by their names as brevikon-cli has them, in UTF-8, on every system.
#pragma once

#include <cstdio>
#include <string>

namespace brevikon::script {

// std::fopen of the file named `path` (UTF-8). On Windows through the wide
// API, so a name beyond the ANSI code page (Cyrillic on a Western system,
// any name on a system whose code page lacks its letters) is found. On
// failure nullptr, with errno telling why.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The system's text, in UTF-8, for an error of the functions that create,
// write and rename files (errno on POSIX, GetLastError on Windows), without
// a trailing full stop or line break.
std::string FileErrorText(unsigned long error);

}  // namespace brevikon::script
