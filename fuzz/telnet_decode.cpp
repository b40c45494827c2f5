// SPDX-License-Identifier: GPL-3.0-or-later
// The telnet decoder: the same data and events however the stream is split
// into pieces; data escaped on the way out comes back as it was, with no
// event; the data count of a sent prefix never exceeds the data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/telnet.h"

namespace {

bool Same(const std::vector<brevikon::telnet::Event>& a, const std::vector<brevikon::telnet::Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].option != b[i].option || a[i].sub != b[i].sub || a[i].at != b[i].at)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevikon::telnet;
    FuzzedDataProvider in(data, size);
    const std::string stream = in.ConsumeRandomLengthString(4096);

    Decoder whole;
    std::string wholeData;
    std::vector<Event> wholeEvents;
    whole.Feed(stream, wholeData, wholeEvents);

    Decoder pieces;
    std::string pieceData;
    std::vector<Event> pieceEvents;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(1, 64);
        pieces.Feed(std::string_view(stream).substr(at, cut), pieceData, pieceEvents);
        at += cut;
    }
    if (pieceData != wholeData || !Same(pieceEvents, wholeEvents)) std::abort();
    for (const Event& e : wholeEvents)
        if (e.sub.size() > Decoder::kMaxSub || e.at > wholeData.size()) std::abort();

    const std::string escaped = Escape(stream);
    Decoder back;
    std::string backData;
    std::vector<Event> backEvents;
    back.Feed(escaped, backData, backEvents);
    if (backData != stream || !backEvents.empty()) std::abort();
    const std::size_t sent = in.ConsumeIntegralInRange<std::size_t>(0, escaped.size());
    const std::size_t counted = DataBytesIn(escaped, sent);
    if (counted > stream.size() || counted > sent) std::abort();
    if (sent == escaped.size() && counted != stream.size()) std::abort();
    return 0;
}
