// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of brevikon-cli's reports share: a scratch folder for report
// files, and the reports read by the programs CI servers read them with
// (JUnit XML by junitparser, TAP by Perl's TAP::Parser), one fact a line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace brevikon::test {

using Facts = std::vector<std::vector<std::string>>;

// The whole of the file at `path`, as bytes; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder for report files, removed with what it holds.
class ReportDir {
  public:
    ReportDir() {
        char name[] = "/tmp/brevikon-report-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~ReportDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

// What a reader printed, one fact a line, its fields apart by tabs.
inline Facts ReadFacts(const std::string& program, const std::string& reader, const std::string& file) {
    const ProcessRun run =
        RunProcess(program, {std::string(BREVIKON_SOURCE_DIR) + "/tests/script/" + reader, file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Facts facts;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        facts.push_back(std::move(fields));
    }
    return facts;
}

inline Facts Junit(const std::string& file) {
    return ReadFacts("/usr/bin/python3", "junit_summary.py", file);
}

inline Facts Tap(const std::string& text) {
    ReportDir dir;
    const std::string file = dir / "report.tap";
    std::ofstream(file, std::ios::binary) << text;
    return ReadFacts("/usr/bin/perl", "tap_summary.pl", file);
}

// The facts of one kind, without the kind.
inline Facts Of(const Facts& facts, const std::string& kind) {
    Facts found;
    for (const auto& fact : facts)
        if (!fact.empty() && fact[0] == kind) found.emplace_back(fact.begin() + 1, fact.end());
    return found;
}

// The cases as NAME RESULT MESSAGE, without their times.
inline Facts Cases(const Facts& facts) {
    Facts cases;
    for (const auto& c : Of(facts, "case")) cases.push_back({c[0], c[2], c[4]});
    return cases;
}

inline double CaseSeconds(const Facts& facts, const std::string& name) {
    for (const auto& c : Of(facts, "case"))
        if (c[0] == name) return std::stod(c[3]);
    ADD_FAILURE() << "no case " << name;
    return -1;
}

}  // namespace brevikon::test
