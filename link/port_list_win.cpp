// SPDX-License-Identifier: GPL-3.0-or-later
// The serial ports Windows knows: the values of the registry key
// HARDWARE\DEVICEMAP\SERIALCOMM, whose data are the port names (COM1, ...).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace brevikon {

namespace {

// Closes the key when the list is done or has failed.
struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
};

}  // namespace

std::vector<std::string> TComPort::EnumComPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                               KEY_QUERY_VALUE, &key);
    // Windows makes the key when the first serial port's driver starts: a
    // machine without serial ports has none, and that is an empty list, not
    // a list that cannot be read.
    if (rc == ERROR_FILE_NOT_FOUND) return names;
    if (rc != ERROR_SUCCESS) throw EComPort(kErrRegistry, static_cast<int>(rc));
    const KeyCloser closer{key};

    DWORD count = 0, maxName = 0, maxData = 0;
    rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                          &maxName, &maxData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) throw EComPort(kErrRegistry, static_cast<int>(rc));

    std::string name, data;
    for (DWORD i = 0;; ++i) {
        // A value added since the size query gets a second try with room
        // for it.
        name.assign(maxName + 1, '\0');
        data.assign(maxData + 1, '\0');
        DWORD nameLen = maxName + 1, dataLen = maxData, type = 0;
        rc = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &dataLen);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            maxName = std::max<DWORD>(maxName * 2, 256);
            maxData = std::max<DWORD>(maxData * 2, 256);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) throw EComPort(kErrRegistry, static_cast<int>(rc));
        if (type != REG_SZ) continue;
        data.resize(std::min<std::size_t>(dataLen, data.size()));
        // The data may or may not carry its terminating zero.
        const std::size_t end = data.find('\0');
        if (end != std::string::npos) data.resize(end);
        if (!data.empty() && std::find(names.begin(), names.end(), data) == names.end())
            names.push_back(data);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortNameLess(a, b); });
    return names;
}

}  // namespace brevikon
