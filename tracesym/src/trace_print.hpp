// Traces as text, one frame a line, written without the run-time's heap or
// streams: the crash handler writes with them too.
#ifndef QUARN_TRACESYM_TRACE_PRINT_HPP
#define QUARN_TRACESYM_TRACE_PRINT_HPP

#include <quarn/tracesym.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarn::tracesym::detail {

enum class text_style { plain, title, note, number, function, place };

// How a sink colours its text: as a console is coloured by default (unless
// NO_COLOR says otherwise), always, or never.
enum class colouring { automatic, always, never };

// The escape sequence that starts text of a style on a terminal that takes
// ANSI colours: the colours of a console's text attributes below.
const char* ansi_colour(text_style style);

class text_sink {
public:
    virtual void write(const char* text, std::size_t size, text_style style) = 0;

protected:
    ~text_sink() = default;
};

// Collects text and writes it to a file handle: as UTF-16 with WriteConsoleW
// and console colours on a console, as bytes elsewhere; `by_line` writes each
// line as soon as it is whole.
class handle_sink final : public text_sink {
public:
    explicit handle_sink(HANDLE handle, bool by_line = false,
                         colouring colours = colouring::automatic);
    handle_sink(const handle_sink&) = delete;
    handle_sink& operator=(const handle_sink&) = delete;
    void write(const char* text, std::size_t size, text_style style) override;
    // Writes what is held and puts the console's colours back; false when
    // anything could not be written.
    bool finish();

private:
    void flush();
    void write_console(const char* text, std::size_t size);

    HANDLE handle_;
    bool console_ = false;
    bool colour_ = false;
    // Colours written as escape sequences, where there is no console.
    bool ansi_ = false;
    bool failed_ = false;
    bool by_line_ = false;
    WORD default_attributes_ = 0;
    text_style style_ = text_style::plain;
    std::size_t held_ = 0;
    char buffer_[4096];
};

// Deeper inline chains than this show their innermost frames only.
constexpr int chain_capacity = 16;

// Room for the texts of one return address's inline chain while a trace is
// written. By default it grows from the run-time's heap until each text fits
// whole; over a fixed buffer, for the crash handler, which must not take the
// run-time's heap, each text is cut to its share of the buffer.
class chain_texts {
public:
    chain_texts() = default;
    chain_texts(char* buffer, std::size_t size);
    chain_texts(const chain_texts&) = delete;
    chain_texts& operator=(const chain_texts&) = delete;

    // Fills `frames` with the address's chain, innermost first, and returns
    // how many frames the address has (0 in no module). Throws
    // std::bad_alloc when growing.
    int resolve(const void* address, quarn_frame_record (&frames)[chain_capacity]);

private:
    enum { module_text, function_text, file_text, text_kinds };
    void aim(quarn_frame_record (&frames)[chain_capacity], char* at) const;

    std::unique_ptr<char[]> grown_;
    std::size_t grown_size_ = 0;
    char* fixed_ = nullptr;
    // Of each kind of text, the room each frame has: most texts fit at first.
    std::size_t capacities_[text_kinds] = {64, 512, 512};
};

// Which frames of a trace are shown: those between the throw machinery and
// the start-up, every one, or none (the heading and the note alone).
enum class shown_frames { trimmed, all, none };

// What QUARN_BACKTRACE asks for; trimmed where it is unset or says nothing
// this library knows.
shown_frames frames_from_environment();

// How one frame's text is made: quarn_trace_options' fields of that name.
struct frame_style {
    int addresses = QUARN_TRACESYM_ADDRESSES_AUTOMATIC;
    int paths = QUARN_TRACESYM_PATHS_WHOLE;
    const char* path_base = nullptr;
    bool prune_templates = false;
    bool two_lines = false;
    bool columns = false;
};

// Which frames of those shown are left out all the same.
struct frame_filter {
    const char* const* hidden_modules = nullptr;
    const char* const* hidden_functions = nullptr;
    int (*keep)(void* context, const quarn_frame_record* frame) = nullptr;
    void* keep_context = nullptr;
};

struct trace_layout {
    shown_frames shown = shown_frames::trimmed;
    // The first address is where a fault happened rather than a return
    // address: it is looked up as it is and shown whatever module holds it.
    bool fault_first = false;
    // Where the frames' texts go; null for room that grows.
    chain_texts* texts = nullptr;
    frame_style style;
    frame_filter filter;
    // Lines of source shown before and after each frame's line; 0 for none.
    unsigned source_lines = 0;
};

// A caller's options, read as far as their size goes; false for a size this
// library does not know. Null options are every default. The frames "from
// the environment" are taken from `environment`.
bool read_options(const quarn_trace_options* options, shown_frames environment,
                  trace_layout& layout, colouring& colours);

// The size of the first version of quarn_trace_options: a caller's struct is
// at least this large.
constexpr std::size_t first_options_size =
    offsetof(quarn_trace_options, columns) + sizeof(quarn_trace_options::columns);

// One frame's text as quarn_tracesym_format_frame makes it.
void write_frame_text(text_sink& sink, const void* address, const quarn_frame_record& frame,
                      const frame_style& style);

void write_trace(text_sink& sink, const char* heading, const char* note,
                 const void* const* addresses, int count, trace_layout layout);

// Delivers what the program's output holds, so that a report written next
// comes after it: quarn_narrowio's streams and console buffers when that DLL
// is loaded, then the C run-time's stdout and stderr. It waits for the
// streams' locks as their own writers do.
void deliver_program_output();

// Whether a report to `handle` shares its destination with the program's
// standard output or error.
bool is_program_output(HANDLE handle);

// Appends to a fixed array, cutting what does not fit; always zero-terminated.
class fixed_text {
public:
    fixed_text(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity)
    {
        buffer_[0] = '\0';
    }
    fixed_text& add(const char* text);
    fixed_text& add_hex(unsigned long long value);
    fixed_text& add_decimal(unsigned long long value);
    const char* c_str() const { return buffer_; }
    std::size_t size() const { return size_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

} // namespace quarn::tracesym::detail

#endif
