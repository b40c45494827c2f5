// SPDX-License-Identifier: GPL-3.0-or-later
// Network port names: any text is read or refused with a reason, never
// crashes; a name read is written back (scheme, HOST:PORT) as the same
// address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/net_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto address = brevikon::ParseNetworkPortName(name, problem);
    if (!address) {
        if (problem.empty()) std::abort();
        return 0;
    }
    if (!brevikon::IsNetworkPortName(name) || address->port == 0 || address->host.empty()) std::abort();
    const std::string again =
        (address->kind == brevikon::NetKind::Tcp ? "tcp://" : "rfc2217://") + address->HostPort();
    std::string problemAgain;
    const auto reread = brevikon::ParseNetworkPortName(again, problemAgain);
    if (!reread || reread->host != address->host || reread->port != address->port || reread->kind != address->kind)
        std::abort();
    return 0;
}
