#include "../crt/run_time.hpp"

#include <quarn/narrowio/stdio.hpp>
#include <quarn/narrowio/streams.hpp>

#include "invalid_argument.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <io.h>
#include <windows.h>

namespace quarn::narrowio {

namespace detail {

namespace {

// What is known about the handle last seen behind one standard stream.
// Windows handles fit in 32 bits (64-bit Windows sign-extends them), so one
// atomic word holds the handle with the answer.
class handle_verdict {
public:
    enum answer { unknown, console, other };

    answer lookup(HANDLE handle) const noexcept
    {
        const std::uint64_t state = known.load(std::memory_order_relaxed);
        if ((state & known_bit) == 0 || (state & key_mask) != key(handle))
            return unknown;
        return (state & console_bit) != 0 ? console : other;
    }

    void remember(HANDLE handle, bool is_console) noexcept
    {
        known.store(key(handle) | known_bit | (is_console ? console_bit : 0),
                    std::memory_order_relaxed);
    }

    void forget() noexcept { known.store(0, std::memory_order_relaxed); }

private:
    static constexpr std::uint64_t key_mask = 0xFFFFFFFF;
    static constexpr std::uint64_t known_bit = std::uint64_t{1} << 32;
    static constexpr std::uint64_t console_bit = std::uint64_t{1} << 33;

    static std::uint64_t key(HANDLE handle) noexcept
    {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
    }

    std::atomic<std::uint64_t> known{0};
};

// How a console write of stdout or stderr ends: what setvbuf asked for. The
// run-time's FILE record reads the same after line and full buffering, so it
// is kept here. With no setvbuf call, every call delivers.
struct buffering {
    std::atomic<int> mode{_IONBF};
    std::atomic<std::size_t> size{0};

    bool delivers(std::size_t pending, bool line_ended) const noexcept
    {
        switch (mode.load(std::memory_order_relaxed)) {
        case _IOLBF:
            return line_ended;
        case _IOFBF: {
            const std::size_t full = size.load(std::memory_order_relaxed);
            return full != 0 && pending >= full;
        }
        default:
            return true;
        }
    }
};

// A standard stream as the library reaches its console: the stream object
// whose buffer it shares, made on the first call that asks for it, and a
// buffer of its own for a console handle that the object does not write to
// (a stream reopened or duplicated onto a console after the object looked).
// `own` is only touched under the stream's lock; the object's buffer only
// under the object's lock as well.
struct output_slot {
    winconsole_ostream& stream_object;
    handle_verdict verdict;
    std::unique_ptr<console_output_buffer> own;
    buffering chosen;

    // At unload: a sequence still cut in the buffer of its own shows as
    // U+FFFD, as the stream objects' do.
    ~output_slot()
    {
        if (own != nullptr)
            own->finish();
    }
};

struct input_slot {
    winconsole_istream& stream_object;
    handle_verdict verdict;
    std::unique_ptr<console_input_buffer> own;
};

template <typename Slot> auto& object_of(Slot& slot)
{
    make_standard_streams();
    return slot.stream_object;
}

output_slot stdout_slot{cout, {}, {}, {}};
output_slot stderr_slot{cerr, {}, {}, {}};
input_slot stdin_slot{cin, {}, {}};

// stdin, stdout and stderr, each of which is a call here: taken once. Each
// is compared on its own, since the UCRT's records need not lie in an array
// of FILEs.
std::FILE* const standard_input = stdin;
std::FILE* const standard_output = stdout;
std::FILE* const standard_error = stderr;

output_slot* output_slot_of(std::FILE* stream) noexcept
{
    if (stream == standard_output)
        return &stdout_slot;
    if (stream == standard_error)
        return &stderr_slot;
    return nullptr;
}

bool is_console(HANDLE handle, bool output) noexcept
{
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) != 0)
        return true;
    // freopen("CONOUT$", "w", ...) opens the console for writing only, which
    // GetConsoleMode refuses; a console write of nothing tells it apart.
    DWORD written = 0;
    return output && WriteConsoleW(handle, L"", 0, &written, nullptr) != 0;
}

// The handle behind `stream` when it is a console, else null. The run-time's
// own character-device flag comes first: it costs nothing, and it keeps a
// file or pipe that freopen opened under the value of a closed console
// handle (Windows reuses handle values at once) from passing for a console.
HANDLE console_behind(std::FILE* stream, handle_verdict& verdict, bool output) noexcept
{
    const int fd = _fileno(stream);
    if (fd < 0 || _isatty(fd) == 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    switch (verdict.lookup(handle)) {
    case handle_verdict::console:
        return handle;
    case handle_verdict::other:
        return nullptr;
    case handle_verdict::unknown:
        break;
    }
    const bool console = is_console(handle, output);
    verdict.remember(handle, console);
    return console ? handle : nullptr;
}

class stream_lock {
public:
    explicit stream_lock(std::FILE* stream) noexcept : stream(stream) { _lock_file(stream); }
    ~stream_lock() { _unlock_file(stream); }
    stream_lock(const stream_lock&) = delete;
    stream_lock& operator=(const stream_lock&) = delete;

private:
    std::FILE* stream;
};

// The console buffer for `handle`, with the lock it needs beyond the
// stream's: the stream object's buffer is shared with threads that write
// through the object.
template <typename Slot>
auto& buffer_for(Slot& slot, HANDLE handle, std::unique_lock<std::mutex>& held)
{
    using buffer = typename decltype(slot.own)::element_type;
    if (buffer* const shared = object_of(slot).owned_console_buffer();
        shared != nullptr && shared->handle() == handle) {
        held = object_of(slot).console_lock()->hold();
        return *shared;
    }
    if (slot.own == nullptr || slot.own->handle() != handle)
        slot.own = std::make_unique<buffer>(handle);
    return *slot.own;
}

void flush_tie(const std::ios& object)
{
    if (std::ostream* const tied = object.tie())
        tied->flush();
}

// One call's output to a console: its bytes join what the stream object has
// pending and are delivered with it when the call finishes. If a delivery
// fails (the handle was closed, or freopen gave its value to a device that is
// no console), the bytes of this call that no delivery took are taken back
// and handed to the run-time's stream, which reports any failure as it
// documents it; the handle is looked at again on the next call.
class console_writer {
public:
    console_writer(output_slot& slot, std::FILE* stream, HANDLE handle)
        : slot(slot), stream(stream), lock(stream), buffer(buffer_for(slot, handle, held))
    {
    }

    void write(const char* bytes, std::size_t count)
    {
        if (handed_over) {
            written += std::fwrite(bytes, 1, count, stream);
            return;
        }
        if (std::memchr(bytes, '\n', count) != nullptr)
            line_ended = true;
        const auto taken =
            static_cast<std::size_t>(buffer.sputn(bytes, static_cast<std::streamsize>(count)));
        accepted += taken;
        if (taken == count)
            return;
        hand_over();
        written += std::fwrite(bytes + taken, 1, count - taken, stream);
    }

    // What the buffer held before counts as this call's output: fflush.
    void adopt_pending() noexcept
    {
        accepted = buffer.pending();
        forced = true;
    }

    // Delivers, or leaves the bytes pending as the stream's buffering asks;
    // returns the number of bytes taken by the console or the run-time's
    // stream.
    std::size_t finish()
    {
        if (!handed_over) {
            if (!forced && !slot.chosen.delivers(buffer.pending(), line_ended))
                return accepted;
            if (buffer.pubsync() == 0)
                return accepted;
            hand_over();
        }
        return written;
    }

private:
    void hand_over()
    {
        // Pending bytes are always the latest written, so the last of this
        // call's bytes among them are exactly those not delivered.
        const std::size_t held = std::min(buffer.pending(), accepted);
        const char* const rest = buffer.take_back(held);
        written = accepted - held + std::fwrite(rest, 1, held, stream);
        handed_over = true;
        slot.verdict.forget();
    }

    output_slot& slot;
    std::FILE* stream;
    stream_lock lock;
    std::unique_lock<std::mutex> held;
    console_output_buffer& buffer;
    std::size_t accepted = 0;
    std::size_t written = 0;
    bool handed_over = false;
    bool line_ended = false;
    bool forced = false;
};

// The bytes of `pieces` through the console of `slot`, as one call; returns
// the number written.
template <std::size_t N>
std::size_t write_to_console(output_slot& slot, std::FILE* stream, HANDLE handle,
                             const std::pair<const char*, std::size_t> (&pieces)[N])
{
    flush_tie(object_of(slot));
    console_writer writer(slot, stream, handle);
    for (const auto& piece : pieces)
        writer.write(piece.first, piece.second);
    return writer.finish();
}

HANDLE output_console(std::FILE* stream, output_slot*& slot) noexcept
{
    slot = output_slot_of(stream);
    return slot != nullptr ? console_behind(stream, slot->verdict, true) : nullptr;
}

void deliver_pending(output_slot& slot, std::FILE* stream)
{
    if (const HANDLE handle = console_behind(stream, slot.verdict, true)) {
        console_writer writer(slot, stream, handle);
        writer.adopt_pending();
        writer.finish();
    }
}

HANDLE input_console(std::FILE* stream) noexcept
{
    return stream == standard_input ? console_behind(stream, stdin_slot.verdict, false) : nullptr;
}

// The console input buffer to read stdin from, under the stream's lock and
// `held`, so that one call's bytes are its own. When it holds nothing, the
// stream cin is tied to is flushed first, as cin does.
console_input_buffer& reading_buffer(HANDLE handle, std::unique_lock<std::mutex>& held)
{
    console_input_buffer& buffer = buffer_for(stdin_slot, handle, held);
    if (buffer.in_avail() <= 0)
        flush_tie(object_of(stdin_slot));
    return buffer;
}

// End of file met on stdin at a console, as the library keeps it: the
// console's handle, or null. It holds for stdin only while stdin reads that
// console (freopen may have taken it elsewhere since). The run-time's own
// flag is set as well where the run-time lets it be.
std::atomic<HANDLE> end_of_file_console{nullptr};

void set_end_of_file(std::FILE* stream, HANDLE handle) noexcept
{
    end_of_file_console.store(handle, std::memory_order_relaxed);
    run_time::set_end_of_file(stream);
}

void clear_end_of_file(std::FILE* stream) noexcept
{
    end_of_file_console.store(nullptr, std::memory_order_relaxed);
    run_time::clear_end_of_file(stream);
}

bool at_end_of_file(std::FILE* stream) noexcept
{
    const HANDLE handle = end_of_file_console.load(std::memory_order_relaxed);
    return handle != nullptr && input_console(stream) == handle;
}

bool product_overflows(std::size_t size, std::size_t count) noexcept
{
    return count > SIZE_MAX / size;
}

} // namespace

bool writes_to_console(std::FILE* stream) noexcept
{
    output_slot* slot = nullptr;
    return output_console(stream, slot) != nullptr;
}

int write_formatted(std::FILE* stream, const char* bytes, std::size_t count)
{
    output_slot* slot = nullptr;
    const HANDLE handle = output_console(stream, slot);
    const std::size_t written = handle != nullptr
                                    ? write_to_console(*slot, stream, handle, {{bytes, count}})
                                    : std::fwrite(bytes, 1, count, stream);
    return written == count ? static_cast<int>(count) : -1;
}

int invalid_argument() noexcept
{
    return narrowio::invalid_argument(-1);
}

} // namespace detail

int puts(const char* text)
{
    if (text == nullptr)
        return detail::invalid_argument();
    detail::output_slot* slot = nullptr;
    const HANDLE handle = detail::output_console(stdout, slot);
    if (handle == nullptr)
        return std::puts(text);
    const std::size_t length = std::strlen(text);
    const std::size_t written =
        detail::write_to_console(*slot, stdout, handle, {{text, length}, {"\n", 1}});
    return written == length + 1 ? 0 : EOF;
}

int fputs(const char* text, std::FILE* stream)
{
    if (text == nullptr || stream == nullptr)
        return detail::invalid_argument();
    detail::output_slot* slot = nullptr;
    const HANDLE handle = detail::output_console(stream, slot);
    if (handle == nullptr)
        return std::fputs(text, stream);
    const std::size_t length = std::strlen(text);
    return detail::write_to_console(*slot, stream, handle, {{text, length}}) == length ? 0 : EOF;
}

int fputc(int c, std::FILE* stream)
{
    if (stream == nullptr)
        return detail::invalid_argument();
    detail::output_slot* slot = nullptr;
    const HANDLE handle = detail::output_console(stream, slot);
    if (handle == nullptr)
        return std::fputc(c, stream);
    const char byte = static_cast<char>(c);
    return detail::write_to_console(*slot, stream, handle, {{&byte, 1}}) == 1
               ? static_cast<unsigned char>(byte)
               : EOF;
}

int putc(int c, std::FILE* stream)
{
    return narrowio::fputc(c, stream);
}

int putchar(int c)
{
    return narrowio::fputc(c, stdout);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    if (size == 0 || count == 0)
        return 0;
    if (data == nullptr || stream == nullptr || detail::product_overflows(size, count)) {
        detail::invalid_argument();
        return 0;
    }
    detail::output_slot* slot = nullptr;
    const HANDLE handle = detail::output_console(stream, slot);
    if (handle == nullptr)
        return std::fwrite(data, size, count, stream);
    return detail::write_to_console(*slot, stream, handle,
                                    {{static_cast<const char*>(data), size * count}}) /
           size;
}

int fflush(std::FILE* stream)
{
    if (stream == nullptr) {
        detail::deliver_pending(detail::stdout_slot, stdout);
        detail::deliver_pending(detail::stderr_slot, stderr);
        return std::fflush(nullptr);
    }
    if (const HANDLE handle = detail::input_console(stream)) {
        const detail::stream_lock lock(stream);
        std::unique_lock<std::mutex> held;
        detail::buffer_for(detail::stdin_slot, handle, held).pubsync();
    } else if (detail::output_slot* slot = detail::output_slot_of(stream)) {
        detail::deliver_pending(*slot, stream);
    }
    return std::fflush(stream);
}

int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size)
{
    if (stream == nullptr)
        return detail::invalid_argument();
    detail::output_slot* const slot = detail::output_slot_of(stream);
    if (slot != nullptr)
        detail::deliver_pending(*slot, stream);
    const int result = std::setvbuf(stream, buffer, mode, size);
    if (result == 0 && slot != nullptr) {
        slot->chosen.size.store(size, std::memory_order_relaxed);
        slot->chosen.mode.store(mode, std::memory_order_relaxed);
    }
    return result;
}

char* fgets(char* buffer, int size, std::FILE* stream)
{
    if (buffer == nullptr || size <= 0 || stream == nullptr) {
        detail::invalid_argument();
        return nullptr;
    }
    const HANDLE handle = detail::input_console(stream);
    if (handle == nullptr)
        return std::fgets(buffer, size, stream);
    const detail::stream_lock lock(stream);
    std::unique_lock<std::mutex> held;
    detail::console_input_buffer& input = detail::reading_buffer(handle, held);
    int length = 0;
    while (length < size - 1) {
        const int c = input.sbumpc();
        if (c == EOF) {
            detail::set_end_of_file(stream, handle);
            if (length == 0)
                return nullptr;
            break;
        }
        buffer[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[length] = '\0';
    return buffer;
}

int fgetc(std::FILE* stream)
{
    if (stream == nullptr)
        return detail::invalid_argument();
    const HANDLE handle = detail::input_console(stream);
    if (handle == nullptr)
        return std::fgetc(stream);
    const detail::stream_lock lock(stream);
    std::unique_lock<std::mutex> held;
    const int c = detail::reading_buffer(handle, held).sbumpc();
    if (c == EOF)
        detail::set_end_of_file(stream, handle);
    return c;
}

int getc(std::FILE* stream)
{
    return narrowio::fgetc(stream);
}

int getchar()
{
    return narrowio::fgetc(stdin);
}

int ungetc(int c, std::FILE* stream)
{
    if (stream == nullptr)
        return detail::invalid_argument();
    const HANDLE handle = detail::input_console(stream);
    if (handle == nullptr || c == EOF)
        return std::ungetc(c, stream);
    const detail::stream_lock lock(stream);
    std::unique_lock<std::mutex> held;
    detail::console_input_buffer& input = detail::buffer_for(detail::stdin_slot, handle, held);
    if (input.sputbackc(static_cast<char>(c)) == EOF)
        return EOF;
    detail::clear_end_of_file(stream);
    return static_cast<unsigned char>(c);
}

std::size_t fread(void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    if (size == 0 || count == 0)
        return 0;
    if (data == nullptr || stream == nullptr || detail::product_overflows(size, count)) {
        detail::invalid_argument();
        return 0;
    }
    const HANDLE handle = detail::input_console(stream);
    if (handle == nullptr)
        return std::fread(data, size, count, stream);
    const detail::stream_lock lock(stream);
    std::unique_lock<std::mutex> held;
    const std::size_t wanted = size * count;
    const auto got = static_cast<std::size_t>(
        detail::reading_buffer(handle, held)
            .sgetn(static_cast<char*>(data), static_cast<std::streamsize>(wanted)));
    if (got < wanted)
        detail::set_end_of_file(stream, handle);
    return got / size;
}

int feof(std::FILE* stream)
{
    if (stream == nullptr) {
        detail::invalid_argument();
        return 0;
    }
    const int flag = std::feof(stream);
    return flag != 0 ? flag : detail::at_end_of_file(stream) ? 1 : 0;
}

int ferror(std::FILE* stream)
{
    if (stream == nullptr) {
        detail::invalid_argument();
        return 0;
    }
    return std::ferror(stream);
}

void clearerr(std::FILE* stream)
{
    if (stream == nullptr) {
        detail::invalid_argument();
        return;
    }
    std::clearerr(stream);
    if (stream == detail::standard_input)
        detail::clear_end_of_file(stream);
}

} // namespace quarn::narrowio
