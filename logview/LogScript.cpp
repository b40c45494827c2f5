// SPDX-License-Identifier: GPL-3.0-or-later
#include "logview/LogScript.h"

#include <algorithm>

#include "script/script_from.h"
#include "logview/LogText.h"
#include "logview/LogView.h"

namespace brevikon {

namespace {

// Lines made into script lines between two turns of the event loop: each
// frame is decoded, built again and checked, a few microseconds a line.
constexpr std::size_t kScriptSliceLines = 4096;

}  // namespace

TSaveOutcome SaveLogAsScript(TLogView* view, LogPos from, LogPos to, const QString& path) {
    const LogStore& store = view->Store();
    from = store.Clamp(from);
    to = store.Clamp(to);
    if (to < from) std::swap(from, to);
    if (to.column == 0 && to.line > from.line) --to.line;
    from.column = 0;
    to.column = store.Line(to.line).size();

    script::ScriptWriter writer;
    script::LogLine line;
    return SaveLogWith(
        view, from, to, path,
        [&](std::string& out, LogPos at, LogPos next) {
            // Slices end at the start of a line, the last at the end of one.
            const std::size_t end = next == to ? to.line + 1 : next.line;
            for (std::size_t i = at.line; i < end; ++i) {
                const std::int64_t time = view->Store().Time(i);
                line.kind = time == LogStore::kNoTime ? script::LogLine::Kind::Other
                                                      : script::LogLine::Kind::Logged;
                line.ms = time == LogStore::kNoTime ? std::nullopt : std::optional(time);
                // As Save As writes the line: DEL and 0x98 as "[7F]" and
                // "[98]", as brevikon-cli prints them.
                line.text.clear();
                AppendCp1251AsUtf8(line.text, view->Store().Line(i));
                line.number = static_cast<int>(std::min<std::size_t>(i + 1, INT32_MAX));
                writer.Add(line);
            }
            out += writer.Take();
            // The script's comments say why a frame was not taken.
            writer.TakeNotes();
        },
        kScriptSliceLines);
}

}  // namespace brevikon
