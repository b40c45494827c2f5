// SPDX-License-Identifier: GPL-3.0-or-later
// Where options may stand on brevikon-cli's command line: before the
// command, and after a subcommand's word too; after a frame's COMMAND every
// argument is a FIELD; "--" ends the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args.h"

namespace brevikon::cli {
namespace {

// The pointers refer to the strings in args, which stay alive and unchanged until ParseArgs
// returns.
CliOptions Parse(const std::vector<std::string>& args) {
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    return ParseArgs(pointers);
}

// Gives the error's text so that a table can compare it. Exceptions of another type are not caught
// and fail the test.
std::string UsageErrorOf(const std::vector<std::string>& args) {
    try {
        Parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    // Returned instead of failing here, so a command line that is wrongly accepted shows up in the
    // comparison beside its trace.
    return "(no error)";
}

// What a parse gave, as one line to compare.
std::string Summary(const CliOptions& o) {
    // The mode is printed as the number of its enumerator. The tables use 0 for a frame, 1 for
    // script, 3 for monitor and 5 for scan, so reordering Mode breaks their expected texts.
    std::string out = "mode " + std::to_string(static_cast<int>(o.mode)) + " port " + o.port;
    // The range is shown for scan alone, so the other modes' expected texts need not carry its
    // defaults.
    if (o.mode == Mode::Scan)
        out += " from " + std::to_string(o.scanFrom) + " to " + std::to_string(o.scanTo);
    // Values that were not given leave no trace in the line. An option that is wrongly set
    // therefore appears as extra text and fails the comparison.
    if (!o.scriptFile.empty()) out += " file " + o.scriptFile;
    if (!o.junitFile.empty()) out += " junit " + o.junitFile;
    if (o.json) out += " json";
    if (o.tap) out += " tap";
    if (o.timestamps) out += " timestamps";
    // The word "fields" is written even when there are none, and the brackets make the borders of
    // each field visible.
    if (o.mode == Mode::Frame) {
        out += " fields";
        for (const std::string& f : o.fields) out += " [" + f + "]";
    }
    return out;
}

// Options belonging to a subcommand are accepted on either side of its word, and the word is
// matched in any case. A lone "-" after script is its FILE. After a frame's COMMAND nothing is an
// option any more, so "RNUM --json -5" yields two fields and leaves json unset.
TEST(CliArgs, OptionsMayFollowASubcommand) {
    const struct {
        std::vector<std::string> args;
        std::string parsed;
    } cases[] = {
        {{"--port", "P", "scan", "--from", "1", "--to", "32"}, "mode 5 port P from 1 to 32"},
        {{"--port", "P", "--from", "1", "scan", "--to=32"}, "mode 5 port P from 1 to 32"},
        {{"--port", "P", "script", "--junit", "r.xml", "S"}, "mode 1 port P file S junit r.xml"},
        {{"--port", "P", "script", "S", "--junit", "r.xml", "--tap"},
         "mode 1 port P file S junit r.xml tap"},
        {{"script", "--port", "P", "-"}, "mode 1 port P file -"},
        {{"--port", "P", "monitor", "--json", "--timestamps"}, "mode 3 port P json timestamps"},
        {{"MONITOR", "--port", "P"}, "mode 3 port P"},
        // "--" ends the options: a FILE that begins with "-".
        {{"--port", "P", "script", "--", "--junit"}, "mode 1 port P file --junit"},
        {{"--port", "P", "--", "script", "-x.txt"}, "mode 1 port P file -x.txt"},
        // A frame's COMMAND keeps options first: every later argument is a
        // FIELD, also one that looks like an option, and "--" too.
        {{"--port", "P", "RNUM", "--json", "-5"}, "mode 0 port P fields [--json] [-5]"},
        {{"RSTR", "1", "0", "--"}, "mode 0 port  fields [1] [0] [--]"},
        {{"--", "RNUM", "3", "--port"}, "mode 0 port  fields [3] [--port]"},
        {{"RSTR", "1", "--help"}, "mode 0 port  fields [1] [--help]"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        // The trace holds the command line, because the loop runs all cases from the same source
        // line.
        SCOPED_TRACE(line);
        EXPECT_EQ(Summary(Parse(c.args)), c.parsed);
    }
}

// Each text must match in full, since it is what the user reads. The meaning of "-" depends on its
// place: before the command it is an unknown option, after scan it is an argument. "--" turns the
// following "--json" into an argument too, which monitor refuses.
TEST(CliArgs, OptionsAfterASubcommandAreCheckedAsBefore) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--port", "P", "monitor", "--from", "1"}, "--from needs scan"},
        {{"--port", "P", "script", "S", "--wire"}, "--wire cannot be used with script"},
        {{"monitor", "--json"}, "monitor needs --port"},
        {{"--port", "P", "scan", "--bogus"}, "unknown option \"--bogus\""},
        {{"--port", "P", "scan", "--to"}, "option --to needs a value"},
        {{"--port", "P", "scan", "--from", "9", "--to", "3"}, "--from 9 is past --to 3"},
        {{"--port", "P", "script", "A", "B"}, "script takes one FILE, got \"B\""},
        {{"--port", "P", "script", "--tap"}, "script needs FILE (- for standard input)"},
        {{"--port", "P", "monitor", "--", "--json"}, "monitor takes no arguments, got \"--json\""},
        {{"ports", "x"}, "ports takes no arguments, got \"x\""},
        {{"--port", "P", "scan", "-"}, "scan takes no arguments, got \"-\""},
        {{"-", "RST"}, "unknown option \"-\""},
        {{"--json"}, "missing COMMAND"},
        {{"--port", "P", "--"}, "missing COMMAND"},
        {{"RSTRX", "--help"}, "unknown command \"RSTRX\""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // Each case is expected to fail; one that parses gives "(no error)" and is reported as a
        // mismatch.
        EXPECT_EQ(UsageErrorOf(c.args), c.error);
    }
}

// --help after a command asks for that command's help; --version anywhere
// in the options.
TEST(CliArgs, HelpAfterACommandAndVersion) {
    // helpFor keeps the word as it was typed, such as "Monitor", and stays empty when help is
    // asked for before the command. Help and version need no complete command line: "script
    // --version" passes without a FILE, and "RST -h" without a port. For a frame, help counts
    // directly after the COMMAND; behind a field, as in "RSTR 1 --help", it is another field.
    const struct {
        std::vector<std::string> args;
        bool help;
        std::string helpFor;
        bool version;
    } cases[] = {
        {{"--help"}, true, "", false},
        {{"-h", "scan"}, true, "", false},
        {{"--port", "P", "scan", "--from", "1", "--help"}, true, "scan", false},
        {{"Monitor", "-h"}, true, "Monitor", false},
        {{"--wire", "rstr", "--help"}, true, "rstr", false},
        {{"RST", "-h"}, true, "RST", false},
        {{"--version"}, false, "", true},
        {{"--port", "P", "script", "--version"}, false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        // An error thrown here fails the test, so the cases also show that an asked-for help or
        // version is not blocked by other checks.
        const CliOptions o = Parse(c.args);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.helpFor, c.helpFor);
        EXPECT_EQ(o.version, c.version);
    }
}

// Each command's help: its forms first, its own description, and only the
// options it takes, each as the whole help shows it.
TEST(CliArgs, CommandHelpShowsItsFormsAndOptions) {
    // The complete help is the reference that the option lines of each command's help are compared
    // with.
    const std::string all = UsageText();
    const struct {
        std::string word;
        std::string starts;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    } cases[] = {
        {"scan", "Usage: brevikon-cli --port DEV ",
         {"  scan          find the boards on the line", "  --from A ", "  --within MS ",
          "  --help "},
         {"  --junit", "  --wire", "  script FILE"}},
        {"SCRIPT", "Usage: brevikon-cli --port DEV ",
         {"  script FILE   run the script FILE", "  --junit FILE ", "  --tap "},
         {"  --from", "  monitor "}},
        {"ports", "Usage: brevikon-cli ports\n", {"  ports         list the serial ports"}, {"  --port"}},
        {"rstr", "Usage: brevikon-cli [--addr TEXT] ",
         {" RSTR [INDEX [PROFILE [TEXT]]]\n", "Prints the frame of RSTR", "  --wire ",
          "  --listen MS"},
         {"  --junit", "  scan "}},
        {"RST", "Usage: brevikon-cli [--addr TEXT] ", {" RST\n", "Prints the frame of RST"},
         {"FIELD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // The word is looked up in any case: "SCRIPT" and "rstr" stand in the table beside "scan".
        const std::string help = CommandUsageText(c.word);
        EXPECT_TRUE(help.starts_with(c.starts)) << help;
        // The parts begin with the spaces that precede an entry, so a name merely mentioned within
        // a sentence does not count as its entry.
        for (const std::string& part : c.has) EXPECT_NE(help.find(part), std::string::npos) << part;
        // Options and commands that do not belong to the word must be absent, which catches a help
        // text that simply prints everything.
        for (const std::string& part : c.lacks)
            EXPECT_EQ(help.find(part), std::string::npos) << part;
        // Every line of an option's entry is the whole help's too.
        for (std::size_t at = help.find("\n  --"); at != std::string::npos;
             at = help.find("\n  --", at + 1)) {
            // The position is that of the line feed before the entry. The search for the end
            // starts one further on, and the piece keeps its leading line feed, so it can match in
            // the whole help only at the beginning of a line.
            const std::string line = help.substr(at, help.find('\n', at + 1) - at);
            EXPECT_NE(all.find(line), std::string::npos) << line;
        }
    }
    // An unknown word is an error, not an empty help text.
    EXPECT_THROW(CommandUsageText("bogus"), UsageError);
}

}  // namespace
}  // namespace brevikon::cli
