// Lines of source around a frame's line, for printed traces: read from the
// frame's file, each file once for a whole trace, within bounded memory.
#ifndef QUARN_TRACESYM_SOURCE_SNIPPET_HPP
#define QUARN_TRACESYM_SOURCE_SNIPPET_HPP

#include "trace_print.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {

// At most this much of a file is read: a line that starts past it is not
// shown, and a line that it cuts is shown cut.
constexpr std::size_t max_source_bytes = std::size_t{4} << 20;
// A longer line is cut, at a character boundary, and marked so.
constexpr int max_source_columns = 200;
// Tabs are expanded to spaces at stops this far apart.
constexpr int source_tab_width = 4;
// The files a trace's snippets keep open and read, the oldest left first.
constexpr std::size_t cached_source_files = 8;

// The source files of one printed trace: each is opened and read once, as
// far as the lines asked for so far need it, however many frames it has.
// Needs the run-time's heap, so the crash handler does without it.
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

private:
    struct file_state;
    file_state& find(const char* path);
    void write_lines(text_sink& sink, file_state& state, unsigned line, unsigned context);
    // Makes `shown_` of a line's bytes; true when it is cut, by the column
    // limit or, with `cut_short`, by the cap on what is read.
    bool render(const char* begin, const char* end, bool first_line, bool cut_short);

    std::vector<std::unique_ptr<file_state>> files_;
    // One line as it is shown, kept to be reused.
    std::string shown_;
};

} // namespace quarn::tracesym::detail

#endif
