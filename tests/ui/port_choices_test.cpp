// SPDX-License-Identifier: GPL-3.0-or-later
// What the setup dialog's port list offers beyond the machine's serial
// ports: the network ports of the settings file and the port named on the
// command line; and the command line itself.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>

#include "ui/PortChoices.h"
#include "ui/Program.h"

namespace brevikon::test {
namespace {

// Checks how port names get in from outside: entries of the settings file are filtered one at a
// time, then a real settings file and a command-line port are read back together through
// PortChoices(), and last whole argument lists are parsed. The settings path and the command-line
// port are shared by the whole process, so the test that sets them uses a scratch folder and
// clears the port after its call.
TEST(PortChoicesTest, NetworkPortsOfTheSettingsFile) {
    // A listed entry has the scheme tcp or rfc2217, a host, and a port from 1 to 65535 with
    // nothing behind it. An IPv6 host stands in brackets, which keeps its colons apart from the
    // port's.
    struct Case {
        const char* entry;
        bool listed;
    } cases[] = {
        {"tcp://192.168.1.50:4001", true},
        {"rfc2217://gateway.local:2217", true},
        {"tcp://[::1]:7000", true},
        {"  tcp://bench-7:23  ", true},  // blanks around are not part of the name
        {"tcp://host:0", false},
        {"tcp://host:65536", false},
        {"tcp://host", false},
        {"udp://host:1", false},
        {"/dev/ttyUSB0", false},
        {"tcp://-rf:1", false},
        {"tcp://host:1/path", false},
        {"tcp://a b:1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::vector<std::string> names = NetworkPortNames({QString::fromUtf8(c.entry)});
        EXPECT_EQ(names.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(names[0], QString::fromUtf8(c.entry).trimmed().toStdString());
        }
    }
    // Each name once, in the file's order.
    EXPECT_EQ(NetworkPortNames({QStringLiteral("tcp://b:2"), QStringLiteral("tcp://a:1"),
                                QStringLiteral("tcp://b:2")}),
              (std::vector<std::string>{"tcp://b:2", "tcp://a:1"}));
}

TEST(PortChoicesTest, TheListHoldsTheSettingsFilesPortsAndTheCommandLinesPort) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // setPath affects only QSettings objects created after it, so it has to come first.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    {
        // The block ends the object's life, which writes the file before PortChoices() reads it.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("brevikon"),
                           QStringLiteral("brevikon"));
        settings.setValue(QStringLiteral("ports/network"),
                          QStringList{QStringLiteral("tcp://127.0.0.1:4001"),
                                      QStringLiteral("rfc2217://gw:2217"), QStringLiteral("junk")});
    }
    SetCommandLinePort("/tmp/ttyMine");
    const std::vector<std::string> ports = PortChoices();
    SetCommandLinePort("");
    for (const char* name : {"tcp://127.0.0.1:4001", "rfc2217://gw:2217", "/tmp/ttyMine"}) {
        // The machine's own ports may be in the list too, so each name is counted instead of
        // comparing the whole list.
        EXPECT_EQ(std::count(ports.begin(), ports.end(), name), 1) << name;
    }
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "junk"), 0);
}

TEST(ProgramOptionsTest, CommandLine) {
    // The value of --port follows as the next argument or behind '='. A missing or empty value, a
    // line break in it, an unknown option and a bare word are errors, and the port then stays
    // empty.
    struct Case {
        std::vector<const char*> args;
        std::string port;
        bool version, help, error;
    } cases[] = {
        {{}, "", false, false, false},
        {{"--port", "COM3"}, "COM3", false, false, false},
        {{"--port=/tmp/ttyBoard"}, "/tmp/ttyBoard", false, false, false},
        {{"--port", "tcp://127.0.0.1:4001"}, "tcp://127.0.0.1:4001", false, false, false},
        {{"--version"}, "", true, false, false},
        {{"--help"}, "", false, true, false},
        {{"--port"}, "", false, false, true},
        {{"--port="}, "", false, false, true},
        {{"--port", "a\nb"}, "", false, false, true},
        {{"-platform", "xcb"}, "", false, false, true},
        {{"COM1"}, "", false, false, true},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("brevikon")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // As in main, a null pointer ends the array and is not counted: "--port COM3" makes four
        // elements and an argc of 3.
        argv.push_back(nullptr);
        const ProgramOptions o = ParseProgramOptions(static_cast<int>(argv.size()) - 1, argv.data());
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.help, c.help);
        // Only whether there is a message is compared; its wording is free.
        EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    }
}

}  // namespace
}  // namespace brevikon::test
