#ifndef QUARN_NARROWIO_STREAMS_HPP
#define QUARN_NARROWIO_STREAMS_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/console_buffers.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <ios>
#include <istream>
#include <memory>
#include <ostream>

namespace quarn::narrowio {

namespace detail {

// An output stream on standard output (`is_stdout`) or standard error. The
// handle is looked at once, here: a console gets a console buffer of the
// stream's own, UTF-8 in and UTF-16 out, written through a lock so that
// threads may share the stream; anything else (none, a file, a
// pipe) borrows the buffer of std::cout or std::cerr, so bytes pass
// unchanged. With `tie_to`, the stream is tied to it and unit-buffered.
// The destructor flushes, swallowing any exception.
class QUARN_NARROWIO_API winconsole_ostream : public std::basic_ostream<char> {
public:
    winconsole_ostream(bool is_stdout, winconsole_ostream* tie_to);
    ~winconsole_ostream() override;

    // The console buffer made at construction, whatever rdbuf() is now; null
    // when the handle was no console. C stdio on the same handle shares it.
    console_output_buffer* owned_console_buffer() const noexcept { return owned_buffer.get(); }
    // What the stream writes the console buffer through, so that threads
    // may share it: rdbuf() at construction; null with no console buffer.
    locked_output_buffer* console_lock() const noexcept { return locked.get(); }

private:
    std::unique_ptr<console_output_buffer> owned_buffer;
    std::unique_ptr<locked_output_buffer> locked;
    // Sets up the run-time's standard streams before their buffers may be
    // borrowed, and keeps them alive until after the final flush.
    std::ios_base::Init ios_init;
};

// An input stream on standard input: a console buffer of its own when the
// handle is a console, the buffer of std::cin otherwise. With `tie_to`, the
// stream is tied to it; its flags are left alone.
class QUARN_NARROWIO_API winconsole_istream : public std::basic_istream<char> {
public:
    explicit winconsole_istream(winconsole_ostream* tie_to);
    ~winconsole_istream() override;

    console_input_buffer* owned_console_buffer() const noexcept { return owned_buffer.get(); }
    locked_input_buffer* console_lock() const noexcept { return locked.get(); }

private:
    std::unique_ptr<console_input_buffer> owned_buffer;
    std::unique_ptr<locked_input_buffer> locked;
    std::ios_base::Init ios_init;
};

#if defined(QUARN_NARROWIO_CHAR8)
// std::ostream's << of char8_t text is deleted; quarn's streams take it as
// the UTF-8 it is. After a first << of another type a chain continues on
// std::ostream, where the standard's rule holds again: `cout << "a" << u8"b"`
// does not compile, `cout << u8"b" << "a"` does.
inline winconsole_ostream& operator<<(winconsole_ostream& out, const char8_t* text)
{
    static_cast<std::ostream&>(out) << as_chars(text);
    return out;
}
#endif

// Makes the four stream objects below, once; any later call returns at once.
QUARN_NARROWIO_API void make_standard_streams();

#if !defined(QUARN_NARROWIO_BUILDING)
// Every file that includes this header makes the stream objects when its
// module starts, before its own static objects, as <iostream> does for
// std::cout. The library itself makes them only at the C stdio functions'
// first console call: a C program, which includes no C++ header, then
// starts without setting up the C++ run-time's streams and locale.
struct standard_streams_maker {
    standard_streams_maker() { make_standard_streams(); }
};
static const standard_streams_maker standard_streams_made;
#endif

} // namespace detail

// Alive from their making (see above) to the library's unload. `cin` and
// `cerr` are tied to `cout`, and `cerr` is unit-buffered. `clog` shares the
// destination of `cerr`: a console buffer of its own on a console, else
// std::cerr's buffer.
extern QUARN_NARROWIO_API detail::winconsole_ostream cout;
extern QUARN_NARROWIO_API detail::winconsole_istream cin;
extern QUARN_NARROWIO_API detail::winconsole_ostream cerr;
extern QUARN_NARROWIO_API detail::winconsole_ostream clog;

} // namespace quarn::narrowio

#endif
