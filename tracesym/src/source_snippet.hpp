// Lines of source around a frame's line, for printed traces, read from the
// frame's file within bounded memory.
#ifndef QUARN_TRACESYM_SOURCE_SNIPPET_HPP
#define QUARN_TRACESYM_SOURCE_SNIPPET_HPP

#include "trace_print.hpp"

#include <cstddef>

namespace quarn::tracesym::detail {

// At most this much of a file is read: a line that starts past it is not
// shown, and a line that it cuts is shown cut.
constexpr std::size_t max_source_bytes = std::size_t{4} << 20;
// A longer line is cut, at a character boundary, and marked so.
constexpr int max_source_columns = 200;
// Tabs are expanded to spaces at stops this far apart.
constexpr int source_tab_width = 4;
// What the process keeps of the files read, the least recently shown left
// first: at most this many files, and about this many bytes of them.
constexpr std::size_t kept_source_files = 16;
constexpr std::size_t kept_source_bytes = std::size_t{16} << 20;

// The source files of one printed trace. A file is read once, as far as the
// lines asked for need it, and kept for later traces of the process (opening
// a file costs far more than printing a trace); a later trace that needs
// more of it reads on from where the last stopped, or from the start when
// the file's size or time has changed. The files a trace opened are closed
// when the last trace being written ends. Safe from several threads at
// once; needs the run-time's heap, so the crash handler does without it.
class source_files {
public:
    source_files();
    ~source_files();
    source_files(const source_files&) = delete;
    source_files& operator=(const source_files&) = delete;

    // Lines `line - context` to `line + context` of `file` (UTF-8), each
    // with its number, `line` marked and highlighted; or one line saying why
    // none can be shown: a file that cannot be opened or read, a binary one,
    // a line past the file's end or past what is read of it. Nothing for a
    // frame without a file or a line. Never throws: short of memory it says
    // so.
    void write(text_sink& sink, const char* file, unsigned line, unsigned context) noexcept;
};

} // namespace quarn::tracesym::detail

#endif
