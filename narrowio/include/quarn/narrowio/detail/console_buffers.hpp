#ifndef QUARN_NARROWIO_DETAIL_CONSOLE_BUFFERS_HPP
#define QUARN_NARROWIO_DETAIL_CONSOLE_BUFFERS_HPP

#include <quarn/narrowio/config.hpp>

#include <cstddef>
#include <mutex>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::narrowio::detail {

// Collects UTF-8 output and hands it on as UTF-16, one write_wide call per
// delivery. A sequence cut by the end of the pending bytes waits at the front
// of the put area until later output completes it.
class QUARN_NARROWIO_API console_output_buffer_base : public std::basic_streambuf<char> {
public:
    console_output_buffer_base();
    console_output_buffer_base(const console_output_buffer_base& other);
    console_output_buffer_base(console_output_buffer_base&& other);
    console_output_buffer_base& operator=(const console_output_buffer_base& other);
    console_output_buffer_base& operator=(console_output_buffer_base&& other);
    ~console_output_buffer_base() override;

    // The last delivery: as a flush, and a sequence still cut at the end,
    // which no later output can complete, goes out as one U+FFFD. Returns 0,
    // or -1 when a delivery fails.
    int finish();

protected:
    int overflow(int c) override;
    int sync() override;

private:
    int write(const char* p, int n);
    void take_put_area(const console_output_buffer_base& source) noexcept;

    virtual bool write_wide(const wide_char* units, std::size_t count,
                            std::size_t& units_written) = 0;

    static const int buffer_size = 1024;
    static const int wbuffer_size = 2048;

    char utf8_chunk[buffer_size];
    wide_char utf16_chunk[wbuffer_size];
};

// Offers UTF-16 input, fetched batch by batch through read_wide, as UTF-8.
// Carriage returns are dropped, a surrogate pair split between batches is
// joined, and Ctrl+Z opening a batch at the start of a line is end of file.
class QUARN_NARROWIO_API console_input_buffer_base : public std::basic_streambuf<char> {
public:
    console_input_buffer_base();
    console_input_buffer_base(const console_input_buffer_base& other);
    console_input_buffer_base(console_input_buffer_base&& other);
    console_input_buffer_base& operator=(const console_input_buffer_base& other);
    console_input_buffer_base& operator=(console_input_buffer_base&& other);
    ~console_input_buffer_base() override;

protected:
    int underflow() override;
    int pbackfail(int c) override;
    int sync() override;

private:
    std::size_t read();
    bool take_get_area(const console_input_buffer_base& source) noexcept;

    virtual bool read_wide(wide_char* dest, std::size_t count, std::size_t& units_read) = 0;

    static const std::size_t buffer_size = 4096;
    static const std::size_t wbuffer_size = 1024;

    char utf8_chunk[buffer_size];
    wide_char utf16_chunk[wbuffer_size];
    std::size_t utf16_held;
    std::vector<char> putback_store;
    bool at_line_start;
};

// Lets threads share one output buffer: each operation takes the lock and
// passes on to the target, so that the bytes of one sputn (one << of a
// string, number or character, one write()) stay together. It has no put
// area, so that no byte can bypass the lock.
class QUARN_NARROWIO_API locked_output_buffer : public std::basic_streambuf<char> {
public:
    explicit locked_output_buffer(std::streambuf& target) noexcept;
    ~locked_output_buffer() override;

    // For a caller whose several operations on target() are to count as one.
    std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(mutex); }
    std::unique_lock<std::mutex> try_hold() { return {mutex, std::try_to_lock}; }
    std::streambuf& target() const noexcept { return destination; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int overflow(int c) override;
    int sync() override;

private:
    std::streambuf& destination;
    std::mutex mutex;
};

// The same for input: each operation reads the target under the lock, so
// that threads reading at once never share a get area. A byte that a thread
// looks at (sgetc) is taken from the target for that thread alone, so that
// its next read gets that byte and no other thread does: each byte reaches
// one reader, once, in order. A caller that must have a whole line holds
// the lock across its reads.
class QUARN_NARROWIO_API locked_input_buffer : public std::basic_streambuf<char> {
public:
    explicit locked_input_buffer(std::streambuf& target) noexcept;
    ~locked_input_buffer() override;

    // The lock, with a byte the calling thread looked at put back into the
    // target, so that reads of the target itself see it first.
    std::unique_lock<std::mutex> hold();
    std::streambuf& target() const noexcept { return source; }

protected:
    std::streamsize showmanyc() override;
    int underflow() override;
    int uflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    int pbackfail(int c) override;
    int sync() override;

private:
    std::vector<std::pair<std::thread::id, char>>::iterator looked_at();
    void put_back_looked_at();

    std::streambuf& source;
    std::mutex mutex;
    // The bytes taken for threads that looked at them and have not read them.
    std::vector<std::pair<std::thread::id, char>> looked;
};

#if defined(_WIN32)

// The console handle is a HANDLE, kept as void* so that this header needs no
// <windows.h>. The buffers never close it.

class console_output_buffer : public console_output_buffer_base {
public:
    explicit console_output_buffer(void* handle) noexcept;
    ~console_output_buffer() override;

    void* handle() const noexcept { return console_handle; }

    // The bytes written and not yet delivered.
    std::size_t pending() const noexcept { return static_cast<std::size_t>(pptr() - pbase()); }

    // Takes the last `count` pending bytes (at most all of them) back out, for
    // a writer that finds its handle no console any more and sends them
    // elsewhere; they stay readable at the returned address until the next
    // write.
    const char* take_back(std::size_t count) noexcept;

private:
    bool write_wide(const wide_char* units, std::size_t count, std::size_t& units_written) override;

    void* console_handle;
};

class console_input_buffer : public console_input_buffer_base {
public:
    explicit console_input_buffer(void* handle) noexcept;
    ~console_input_buffer() override;

    void* handle() const noexcept { return console_handle; }

private:
    bool read_wide(wide_char* dest, std::size_t count, std::size_t& units_read) override;

    void* console_handle;
};

#endif

} // namespace quarn::narrowio::detail

#endif
