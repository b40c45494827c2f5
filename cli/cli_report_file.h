// SPDX-License-Identifier: GPL-3.0-or-later
// Where a report is written: a file put in place whole.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon::cli {

// The report FILE, made whole or not at all: a temporary file beside it is
// created at once (so a folder that cannot take it fails before the run) and
// renamed over FILE once everything is written. Failures are ReportFailure,
// naming the file and the reason.
class ReportFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ReportFile {
  public:
    explicit ReportFile(const std::string& path);
    // Removes the temporary file when nothing was committed.
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Writes `text`, flushes it to the disk and renames the file into place.
    void Commit(std::string_view text);

  private:
    std::string path_, temp_;
    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    bool committed_ = false;
};

}  // namespace brevikon::cli
