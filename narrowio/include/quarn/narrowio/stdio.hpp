#ifndef QUARN_NARROWIO_STDIO_HPP
#define QUARN_NARROWIO_STDIO_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>

// C stdio in UTF-8. On the run-time's stdout and stderr, when the handle
// behind them is a console, the bytes reach the console as UTF-16 through the
// console buffer of cout and cerr, so output mixed with those streams keeps
// its order and a character split between calls arrives whole; every call
// delivers before it returns, unless setvbuf asked otherwise. On stdin at a console, input comes
// from cin's buffer. Whether a handle is a console is decided at each call from the stream's
// current handle (so freopen and _dup2 are followed) and remembered per handle. Everything else
// (files, pipes, any other FILE*) is the run-time's own function. Results and errno are the
// run-time's; a null pointer where a stream, string or buffer belongs sets errno to EINVAL and
// returns the call's error value. End of file at a console sets a flag that feof and
// clearerr here read and clear; on msvcrt.dll it is the stream's own flag as well, so std::feof
// sees it, and on the UCRT, whose FILE is opaque, std::feof does not. Console calls on one
// stream hold that FILE's lock and the lock of the console buffer they share
// with cout or cerr (cin for stdin), so one call's output is never
// interleaved with another's or with an insertion on another thread, and one
// read's bytes are its own. A console write that fails hands the bytes it could not deliver to the
// run-time's stream, which reports the failure as it documents it.
namespace quarn::narrowio {

namespace detail {

// The caller's own printf checks: GNU formats where the toolchain formats
// the C99 way (MinGW's default in C++), Microsoft's otherwise.
#if defined(__MINGW_PRINTF_FORMAT)
#define QUARN_NARROWIO_PRINTF(format_index, first_argument)                                        \
    __attribute__((__format__(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#elif defined(__GNUC__)
#define QUARN_NARROWIO_PRINTF(format_index, first_argument)                                        \
    __attribute__((__format__(__printf__, format_index, first_argument)))
#else
#define QUARN_NARROWIO_PRINTF(format_index, first_argument)
#endif

// Whether output to `stream` goes to a console through the library.
QUARN_NARROWIO_API bool writes_to_console(std::FILE* stream) noexcept;

// Writes formatted bytes to `stream`, through the console when it is one;
// returns `count`, or -1 when not all of them were written.
QUARN_NARROWIO_API int write_formatted(std::FILE* stream, const char* bytes, std::size_t count);

// Sets errno to EINVAL and returns -1.
QUARN_NARROWIO_API int invalid_argument() noexcept;

// Formats here, with the caller's vsnprintf, so that the text is exactly what
// the caller's printf would make of it; long text goes to the heap.
inline int format_to_console(std::FILE* stream, const char* format, std::va_list args)
{
    char local[512];
    std::va_list measured;
    va_copy(measured, args);
    const int length = std::vsnprintf(local, sizeof local, format, measured);
    va_end(measured);
    if (length < 0)
        return length;
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof local)
        return write_formatted(stream, local, size);
    const std::unique_ptr<char[]> heap(new char[size + 1]);
    std::vsnprintf(heap.get(), size + 1, format, args);
    return write_formatted(stream, heap.get(), size);
}

} // namespace detail

QUARN_NARROWIO_PRINTF(2, 0)
inline int vfprintf(std::FILE* stream, const char* format, std::va_list args)
{
    if (stream == nullptr || format == nullptr)
        return detail::invalid_argument();
    if (!detail::writes_to_console(stream))
        return std::vfprintf(stream, format, args);
    return detail::format_to_console(stream, format, args);
}

QUARN_NARROWIO_PRINTF(1, 0) inline int vprintf(const char* format, std::va_list args)
{
    return narrowio::vfprintf(stdout, format, args);
}

QUARN_NARROWIO_PRINTF(2, 3) inline int fprintf(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int result = narrowio::vfprintf(stream, format, args);
    va_end(args);
    return result;
}

QUARN_NARROWIO_PRINTF(1, 2) inline int printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int result = narrowio::vfprintf(stdout, format, args);
    va_end(args);
    return result;
}

QUARN_NARROWIO_API int puts(const char* text);
QUARN_NARROWIO_API int fputs(const char* text, std::FILE* stream);
QUARN_NARROWIO_API int fputc(int c, std::FILE* stream);
QUARN_NARROWIO_API int putc(int c, std::FILE* stream);
QUARN_NARROWIO_API int putchar(int c);
QUARN_NARROWIO_API std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                                      std::FILE* stream);
// A null stream flushes every output stream, the console buffers of stdout
// and stderr included; stdin at a console drops the input it holds, as the
// run-time does for its own buffer.
QUARN_NARROWIO_API int fflush(std::FILE* stream);

// The run-time's setvbuf, and on stdout and stderr at a console the same
// rule for the library's console writes, which the run-time's record cannot
// tell: _IOFBF holds text until `size` bytes (at most 1024) are pending,
// _IOLBF until a call writes a line feed, _IONBF delivers every call. Held
// text goes out with any flush: fflush, the tie of cerr and of stdin reads,
// cout's own flushes, and the end of the program. Text already held is
// delivered first. Without a call, every call delivers before it returns.
QUARN_NARROWIO_API int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size);

// Reading stdin at a console first flushes what cin is tied to (cout), so a
// prompt written without a newline shows before the program waits.
QUARN_NARROWIO_API char* fgets(char* buffer, int size, std::FILE* stream);
QUARN_NARROWIO_API int fgetc(std::FILE* stream);
QUARN_NARROWIO_API int getc(std::FILE* stream);
QUARN_NARROWIO_API int getchar();
QUARN_NARROWIO_API int ungetc(int c, std::FILE* stream);
QUARN_NARROWIO_API std::size_t fread(void* data, std::size_t size, std::size_t count,
                                     std::FILE* stream);

QUARN_NARROWIO_API int feof(std::FILE* stream);
QUARN_NARROWIO_API int ferror(std::FILE* stream);
QUARN_NARROWIO_API void clearerr(std::FILE* stream);

// The format functions keep a char format: the compiler checks the
// arguments of a printf format only when it is a char string.
#if defined(QUARN_NARROWIO_CHAR8)
inline int puts(const char8_t* text)
{
    return narrowio::puts(detail::as_chars(text));
}

inline int fputs(const char8_t* text, std::FILE* stream)
{
    return narrowio::fputs(detail::as_chars(text), stream);
}
#endif

} // namespace quarn::narrowio

#endif
