// SPDX-License-Identifier: GPL-3.0-or-later
// Where a report is written: a file put in place whole, or a stream written
// straight.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon::script {

// Failures are ReportFailure, naming the file and the reason.
class ReportFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The report FILE ("-": standard output). A symbolic link is followed to the
// file it names. A regular file (or one not there yet) is put in place whole
// or not at all: written to a temporary file beside it, flushed to the disk
// and renamed over it, so that a reader finds the old text or the new, never
// a part. Anything else (a device, a FIFO, standard output) is written
// straight, never renamed over.
class ReportFile {
  public:
    // Finds the target; a folder, or a folder that is not there, fails here,
    // before the run. Throws ReportFailure.
    explicit ReportFile(const std::string& path);
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // Whether `path` names this program's standard output: "-", or a name
    // of the very file standard output is open on (/dev/stdout, a link to
    // it, /proc/self/fd/1). The report then takes the transcript's place
    // there, as with "-".
    static bool NamesStandardOutput(const std::string& path);

    // Whether the target is put in place whole (a regular file or none yet).
    bool Replaced() const { return !straight_; }
    // Whether the target is the file `other` names ("-": standard input).
    bool IsFile(const std::string& other) const;
    // Removes the temporary files beside the target that a run killed while
    // it wrote them left behind (none that a running program still writes).
    void RemoveLeftovers() const;
    // Puts `text` in place; a temporary file is removed whatever fails.
    // Throws ReportFailure.
    void Put(std::string_view text) const;
    // Removes a regular target, so that an earlier report cannot be read as
    // this run's when none of this run's could be put in place.
    void Withdraw() const;

  private:
    std::string given_;  // as the command line named it, for messages
    std::string path_;   // the target, links followed
    int fd_ = -1;        // written straight to this descriptor (-, /dev/stdout)
    bool straight_ = false;
};

}  // namespace brevikon::script
