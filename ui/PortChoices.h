// SPDX-License-Identifier: GPL-3.0-or-later
// What the setup dialog's "Port" list offers: the machine's serial ports,
// the links of the virtual boards running now (wherever they are), the
// network ports the settings file names, and the port named on the command
// line. Every name is handed to the port exactly as the list shows it.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

namespace brevikon {

// The serial ports (TComPort::EnumComPorts; its failure is thrown), then the
// rest, each name once.
std::vector<std::string> PortChoices();

// The links that running brevikon-boards have registered (none on Windows,
// where there is no board).
std::vector<std::string> RunningBoardLinks();

// The network ports of the settings file: the list under [ports] network,
// kept where an entry is tcp://HOST:PORT or rfc2217://HOST:PORT.
std::vector<std::string> NetworkPortsOfSettings();
// Which entries of such a list are network port names, in their order.
std::vector<std::string> NetworkPortNames(const QStringList& entries);

// The port named by `brevikon --port NAME`; listed whatever else is there.
void SetCommandLinePort(const std::string& name);
const std::string& CommandLinePort();

}  // namespace brevikon
