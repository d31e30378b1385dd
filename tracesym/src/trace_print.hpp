// Traces as text, one frame a line, written without the run-time's heap or
// streams: the crash handler writes with them too.
#ifndef QUARN_TRACESYM_TRACE_PRINT_HPP
#define QUARN_TRACESYM_TRACE_PRINT_HPP

#include <quarn/tracesym.h>

#include <windows.h>

#include <cstddef>
#include <memory>

namespace quarn::tracesym::detail {

enum class text_style { plain, title, note, number, function, place };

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
    explicit handle_sink(HANDLE handle, bool by_line = false);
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

struct trace_layout {
    bool all_frames = false;
    // The first address is where a fault happened rather than a return
    // address: it is looked up as it is and shown whatever module holds it.
    bool fault_first = false;
    // Where the frames' texts go; null for room that grows.
    chain_texts* texts = nullptr;
};

// One frame's text as quarn_tracesym_format_frame makes it.
void write_frame_text(text_sink& sink, const void* address, const quarn_frame_record& frame,
                      int options);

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
