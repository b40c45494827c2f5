// SPDX-License-Identifier: GPL-3.0-or-later
// Files on POSIX systems, whose names are bytes: UTF-8 as it stands.
#include <cstring>

#include "script/file.h"

namespace brevikon::script {

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string FileErrorText(unsigned long error) {
    return std::strerror(static_cast<int>(error));
}

}  // namespace brevikon::script
