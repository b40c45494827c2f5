// SPDX-License-Identifier: GPL-3.0-or-later
// The port list over a made-up sysfs tty folder and device folder, and over
// the live system.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/serial_port.h"
#include "link/serial_port_internal.h"
#include "tests/link/pty_board.h"

namespace brevikon {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary tree, with sys_ as the tty class folder and dev_ as the device
// folder. Both paths are handed to detail::ListSerialPorts, so the expected lists don't depend on
// the ports of the machine running the test.
class PortList : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's in place, so this must be a writable array,
        // and root_ may only be set from it after the call.
        char tmpl[] = "/tmp/brevikon-ports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        sys_ = root_ / "sys";
        dev_ = root_ / "dev";
        fs::create_directories(sys_);
        fs::create_directories(dev_ / "serial" / "by-id");
        fs::create_directories(root_ / "devices" / "uart");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A tty class entry; `device` gives it hardware, `type` is the UART
    // type attribute (-1: none).
    void AddTty(const std::string& name, bool device, int type = -1, bool node = true) {
        fs::create_directories(sys_ / name);
        if (device) fs::create_directory_symlink(root_ / "devices" / "uart", sys_ / name / "device");
        if (type >= 0) std::ofstream(sys_ / name / "type") << type << "\n";
        if (node) std::ofstream(dev_ / name).put('\0');
    }

    fs::path root_, sys_, dev_;
};

TEST_F(PortList, RealDevicesAndLinksInNameOrder) {
    AddTty("ttyS0", true, 4);
    AddTty("ttyS1", true, 0);  // phantom: no UART behind it
    AddTty("ttyS9", true, 4);
    AddTty("ttyS3", true);     // no type attribute: trusted
    AddTty("ttyUSB0", true);
    AddTty("ttyUSB10", true);
    AddTty("ttyUSB2", true);
    AddTty("ttyACM1", true);
    AddTty("tty1", false);     // virtual console
    AddTty("console", false);
    AddTty("ptmx", false);

    // Must stay alive until the list is read: ttyV0 points at this terminal's path, which goes
    // away with the pair.
    test::PtyBoard virtualPort;
    fs::create_symlink("ttyUSB0", dev_ / "Modem");
    // A relative target counts from the link's own folder, so from serial/by-id it climbs two
    // levels to dev_/ttyACM1.
    fs::create_symlink("../../ttyACM1", dev_ / "serial" / "by-id" / "usb-Board_123-if00");
    fs::create_symlink(virtualPort.Path(), dev_ / "ttyV0");
    fs::create_symlink("/proc/self/fd/0", dev_ / "stdin");
    fs::create_symlink("/dev/null", dev_ / "nothing");
    fs::create_symlink("ttyS1", dev_ / "phantom");
    fs::create_symlink("missing", dev_ / "dangling");

    const std::string d = dev_.string();
    // A link is listed beside its target, as Modem is beside ttyUSB0. A ttyS number becomes COM
    // plus one, so ttyS9 gives COM10. The links stdin, nothing, phantom and dangling must not
    // appear.
    const std::vector<std::string> expected = {
        d + "/Modem",   d + "/serial/by-id/usb-Board_123-if00",
        d + "/ttyACM1", d + "/ttyUSB0",
        d + "/ttyUSB2", d + "/ttyUSB10",
        d + "/ttyV0",   "COM1",
        "COM4",         "COM10",  // by number: ttyS0, ttyS3, ttyS9
    };
    EXPECT_EQ(detail::ListSerialPorts(sys_.string(), d), expected);
}

TEST_F(PortList, NoPorts) { EXPECT_TRUE(detail::ListSerialPorts(sys_.string(), dev_.string()).empty()); }

// A missing class folder must throw, whereas the empty one in NoPorts gives an empty list.
TEST_F(PortList, UnreadableListIsARegistryError) {
    try {
        detail::ListSerialPorts((root_ / "absent").string(), dev_.string());
        // Without this, a call that returned normally would pass the test.
        FAIL() << "no exception";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Registry error (win error code: 2)");
    }
}

// Passes on a machine with no ports, since the loop then has nothing to check.
TEST(PortListLive, NamesThePortAccepts) {
    std::vector<std::string> names;
    ASSERT_NO_THROW(names = TComPort::EnumComPorts());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = TComPort::DevicePath(name);
        EXPECT_TRUE(name.starts_with("/dev/") || name.starts_with("COM"));
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    }
}

}  // namespace
}  // namespace brevikon
