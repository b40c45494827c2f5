// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PortChoices.h"

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>

#include "link/serial_port.h"

namespace brevikon {

namespace {

// Builds a list of port names by adding each source in turn, so a name found twice keeps its first
// place. Settings entries pass through NetworkPortNames before they are added. The command line's
// name lives in a function-local static for the whole run, and SetCommandLinePort must be called
// before PortChoices for it to be listed.
std::string& CommandLineName() {
    static std::string name;
    return name;
}

void AddOnce(std::vector<std::string>& to, const std::string& name) {
    // Empty names are dropped here, so an unset command-line port adds no blank entry.
    if (!name.empty() && std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
}

}  // namespace

std::vector<std::string> NetworkPortNames(const QStringList& entries) {
    // A host name, an IPv4 address or an IPv6 one in brackets, and a port
    // number; nothing else, so no entry can slip in a path or options.
    static const QRegularExpression kName(QStringLiteral(
        R"(^(tcp|rfc2217)://([A-Za-z0-9]([A-Za-z0-9.-]{0,252})|\[[0-9A-Fa-f:.]{2,45}\]):([0-9]{1,5})$)"));
    std::vector<std::string> names;
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        const QRegularExpressionMatch m = kName.match(entry);
        if (!m.hasMatch()) continue;
        // Group 4, because the host's inner part is group 3. Five digits at most cannot overflow
        // an int, but 99999 still matches the pattern, hence the range check.
        const int port = m.captured(4).toInt();
        if (port < 1 || port > 65535) continue;
        AddOnce(names, entry.toStdString());
    }
    return names;
}

std::vector<std::string> NetworkPortsOfSettings() {
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("brevikon"), QStringLiteral("brevikon"));
    return NetworkPortNames(settings.value(QStringLiteral("ports/network")).toStringList());
}

void SetCommandLinePort(const std::string& name) {
    CommandLineName() = name;
}

const std::string& CommandLinePort() {
    return CommandLineName();
}

std::vector<std::string> PortChoices() {
    std::vector<std::string> names = TComPort::EnumComPorts();
    for (const std::string& link : RunningBoardLinks()) AddOnce(names, link);
    for (const std::string& port : NetworkPortsOfSettings()) AddOnce(names, port);
    AddOnce(names, CommandLinePort());
    return names;
}

}  // namespace brevikon
