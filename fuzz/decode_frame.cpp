// SPDX-License-Identifier: GPL-3.0-or-later
// The frame decoder. Any line: decoding never fails, and a line read as a
// frame, written out again from what was read, reads back the same and is
// then written out unchanged. A frame the encoder wrote: it reads back as the
// values it was built from, and writing those out again gives the very same
// line. (An arbitrary frame need not come back byte for byte: addresses with
// other than two digits, numbers with leading zeros, an unescaped ':' in a
// text or "br=101" read as the same values as their written forms.)
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/commands.h"
#include "protocol/decode.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace {

using namespace brevikon;

std::int32_t Number(const DecodedFrame& d, std::size_t k) {
    const auto* n = std::get_if<std::int32_t>(&d.fields.at(k));
    if (n == nullptr) std::abort();
    return *n;
}

TProtoVariant ProtoOf(TrailerKind kind) {
    switch (kind) {
    case TrailerKind::Sum8: return pvCs8;
    case TrailerKind::Crc16: return pvCrc16;
    case TrailerKind::None: break;
    }
    return pvNone;
}

// The line (without CR) the encoder writes for what was decoded, with a right
// trailer of the kind read.
std::string Encode(const DecodedFrame& d) {
    const Command c = *d.command;
    const std::int32_t addr = *d.address;
    std::string body;
    switch (c) {
    case Command::RNUM: case Command::EENUM: case Command::NVNUM: case Command::EECONST:
        body = ValueBody(c, addr, Number(d, 0), Number(d, 1));
        break;
    case Command::RNG: case Command::EENG: case Command::NVNG: case Command::EECONSTG:
        body = IndexBody(c, addr, Number(d, 0));
        break;
    case Command::RSTR: case Command::RSTRS: case Command::NVSTR: case Command::EESTR:
        body = TextBody(c, addr, Number(d, 0), Number(d, 1), std::get<TextField>(d.fields.at(2)).bytes);
        break;
    case Command::Mode: body = ModeBody(addr, Number(d, 0)); break;
    case Command::DT: {
        const ClockField& clock = std::get<ClockField>(d.fields.at(0));
        if (ClockValue(clock.time) != clock.seconds) std::abort();
        body = DtBody(addr, clock.time);
        break;
    }
    case Command::Bright: {
        const BrightnessField& b = std::get<BrightnessField>(d.fields.at(0));
        // The slider's 101 is written "auto"; a level of 101 only by the template.
        body = b.level ? RenderTemplate(Info(Command::Bright).tmpl, {addr, *b.level}) : BrightBody(addr, 101);
        break;
    }
    case Command::SetCfg:
        if (const auto* wide = std::get_if<ConfigField>(&d.fields.at(0)))
            body = RenderTemplate(":%02Xcfg=%s", {addr, std::string_view(wide->digits)});
        else
            body = SetCfgBody(addr, Number(d, 0), Number(d, 1));
        break;
    case Command::RST: body = RstBody(addr); break;
    }
    std::string wire = CompleteFrame(body, ProtoOf(d.trailer)).wire;
    wire.pop_back();  // the carriage return
    return wire;
}

bool SameFrame(const DecodedFrame& a, const DecodedFrame& b) {
    return a.IsFrame() && b.IsFrame() && a.command == b.command && a.address == b.address &&
           a.trailer == b.trailer && a.fields == b.fields;
}

void AnyLine(std::string_view line) {
    const DecodedFrame d = DecodeFrame(line);
    if (d.IsFrame() != d.reason.empty()) std::abort();
    if (!d.IsFrame()) return;
    if (!d.command || !d.address) std::abort();
    const std::string again = Encode(d);
    const DecodedFrame d2 = DecodeFrame(again);
    if (!SameFrame(d, d2) || !d2.trailerRight) std::abort();
    if (Encode(d2) != again) std::abort();
}

// What the decoder gives back for a text the encoder escaped.
std::string Unescaped(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '#' && i + 1 < escaped.size() && (escaped[i + 1] == '.' || escaped[i + 1] == '+')) {
            out += escaped[i + 1] == '.' ? ':' : '*';
            ++i;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

void EncodedFrame(FuzzedDataProvider& in) {
    const auto c = static_cast<Command>(in.ConsumeIntegralInRange(0, 16));
    const std::int32_t addr = in.ConsumeIntegral<std::int32_t>();
    const std::int32_t a = in.ConsumeIntegral<std::int32_t>();
    const std::int32_t b = in.ConsumeIntegral<std::int32_t>();
    const TProtoVariant proto = in.ConsumeIntegralInRange(-1, 4);
    std::string text = in.ConsumeRandomLengthString(128);
    std::erase(text, '\r');  // a line ends there; edit boxes keep none
    LocalTime t;
    t.year = in.ConsumeIntegralInRange(1900, 2300);
    t.month = in.ConsumeIntegralInRange(1, 12);
    t.day = in.ConsumeIntegralInRange(1, 31);
    t.hour = in.ConsumeIntegralInRange(0, 23);
    t.minute = in.ConsumeIntegralInRange(0, 59);
    t.second = in.ConsumeIntegralInRange(0, 59);
    const std::int32_t position = in.ConsumeBool() ? 101 : a;

    std::string body;
    std::vector<DecodedField> want;
    switch (c) {
    case Command::RNUM: case Command::EENUM: case Command::NVNUM: case Command::EECONST:
        body = ValueBody(c, addr, a, b);
        want = {a, b};
        break;
    case Command::RNG: case Command::EENG: case Command::NVNG: case Command::EECONSTG:
        body = IndexBody(c, addr, a);
        want = {a};
        break;
    case Command::RSTR: case Command::RSTRS: case Command::NVSTR: case Command::EESTR:
        body = TextBody(c, addr, a, b, text);
        want = {a, b, TextField{Unescaped(EscapeText(text))}};
        break;
    case Command::Mode: body = ModeBody(addr, a); want = {a}; break;
    case Command::DT: body = DtBody(addr, t); break;
    case Command::Bright:
        body = BrightBody(addr, position);
        want = {BrightnessField{position == 101 ? std::nullopt : std::optional<std::int32_t>(position)}};
        break;
    case Command::SetCfg:
        body = SetCfgBody(addr, a, b);
        if (a >= 0 && a <= 0xFF && b >= 0 && b <= 0xFF) want = {a, b};
        break;
    case Command::RST: body = RstBody(addr); break;
    }
    std::string line = CompleteFrame(body, proto).wire;
    line.pop_back();

    const DecodedFrame d = DecodeFrame(line);
    if (!d.IsFrame() || d.command != c || d.address != addr || !d.trailerRight) std::abort();
    const TrailerKind kind = proto == pvCs8 ? TrailerKind::Sum8 : proto == pvCrc16 ? TrailerKind::Crc16 : TrailerKind::None;
    if (d.trailer != kind) std::abort();
    if (c == Command::DT && std::get<ClockField>(d.fields.at(0)).seconds != ClockValue(t)) std::abort();
    if (!want.empty() && d.fields != want) std::abort();
    if (Encode(d) != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        EncodedFrame(in);
    } else {
        const std::string line = in.ConsumeRemainingBytesAsString();
        AnyLine(line);
    }
    return 0;
}
