// SPDX-License-Identifier: GPL-3.0-or-later
// Where a report is written: a file put in place whole, or a stream written
// straight.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon::script {

// Failures are ReportFailure, naming the file and the reason.
class ReportFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Another run holds the report (ReportFile::Hold).
class ReportBusy : public ReportFailure {
  public:
    using ReportFailure::ReportFailure;
};

// The report FILE ("-": standard output). A symbolic link is followed to the
// file it names. A regular file (or one not there yet) is put in place whole
// or not at all: written to a temporary file beside it, flushed to the disk
// and renamed over it, so that a reader finds the old text or the new, never
// a part. Anything else (a device, a FIFO, standard output) is written
// straight, never renamed over.
//
// A run holds the file it puts in place from Hold to its end, so that two
// runs naming the same file (through links or other names too) cannot both
// write it: the second is refused before it writes or sends anything. The
// hold ends with the process, however it ends, so a killed run never keeps
// the next from starting. A stream is not held: nothing in it is replaced,
// its reader gets every report written to it.
class ReportFile {
  public:
    // Finds the target; a folder, or a folder that is not there, fails here,
    // before the run. Throws ReportFailure.
    explicit ReportFile(const std::string& path);
    ~ReportFile();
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
    // Takes the file for this run (creating it empty when it is not there
    // yet). Throws ReportBusy, without touching the file, when another run
    // holds it, and ReportFailure when it cannot be taken.
    void Hold();
    // Why the file taken by Hold is not held against other runs (a file
    // system that takes no locks); empty when it is, or nothing was taken.
    const std::string& NotHeld() const { return unheld_; }
    // Removes the temporary files beside the target that a run killed while
    // it wrote them left behind (none that a running program still writes).
    void RemoveLeftovers() const;
    // Puts `text` in place; a temporary file is removed whatever fails.
    // Throws ReportFailure.
    void Put(std::string_view text);
    // Removes a regular target, so that an earlier report cannot be read as
    // this run's when none of this run's could be put in place.
    void Withdraw() const;

  private:
    std::string given_;  // as the command line named it, for messages
    std::string path_;   // the target, links followed
    int fd_ = -1;        // written straight to this descriptor (-, /dev/stdout)
    bool straight_ = false;
    std::intptr_t held_ = -1;  // what holds the file (Hold): a descriptor or a handle
    std::string unheld_;       // NotHeld
};

}  // namespace brevikon::script
