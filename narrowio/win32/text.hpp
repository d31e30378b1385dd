#ifndef QUARN_NARROWIO_WIN32_TEXT_HPP
#define QUARN_NARROWIO_WIN32_TEXT_HPP

// What the UTF-8 `A` functions share: the converted arguments, the wide
// results they read, and the rule by which a result reaches a caller's
// buffer.

#include <quarn/narrowio/detail/scratch.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio::win32 {

// A name or path argument; inline up to MAX_PATH units, as most are.
using wide_name = detail::wide_scratch<MAX_PATH>;

// The bytes of UTF-8 that the units give, ill-formed ones as U+FFFD.
inline std::size_t utf8_size(const wchar_t* begin, const wchar_t* end) noexcept
{
    std::size_t bytes = 0;
    for (const wchar_t* cursor = begin; cursor != end;) {
        const std::uint32_t cp = detail::utf16_next_code_point(cursor, end);
        bytes += cp >= detail::cp_truncated
                     ? 3
                     : static_cast<std::size_t>(detail::utf8_sequence_length(cp));
    }
    return bytes;
}

// Hands the units to a caller's `buffer` of `size` bytes: its length without
// the terminator when it fits whole, else nothing written but a terminator,
// and the size it needs with ERROR_INSUFFICIENT_BUFFER.
inline DWORD deliver(const wchar_t* begin, const wchar_t* end, char* buffer, DWORD size) noexcept
{
    if (buffer != nullptr && size != 0) {
        if (const char* last = detail::transcode_to_utf8_end(buffer, size, begin, end))
            return static_cast<DWORD>(last - buffer);
        buffer[0] = '\0';
    }
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(utf8_size(begin, end) + 1);
}

// A text from a system call that fills an array of `units` and returns its
// length, or, when the array is too small, the units it needs, or 0 on
// failure: into a short array first, into one from the heap only for a
// longer text.
class wide_result {
public:
    template <typename Fill> explicit wide_result(Fill fill)
    {
        DWORD needed = fill(local, MAX_PATH);
        // The text may grow between two calls, as a folder renamed does.
        for (DWORD capacity = MAX_PATH; needed >= capacity;) {
            capacity = needed;
            heap.reset(new wchar_t[capacity]);
            needed = fill(heap.get(), capacity);
        }
        if (needed != 0) {
            text = heap ? heap.get() : local;
            length = needed;
        }
    }

    // Null when the system call failed, with its last error.
    const wchar_t* get() const noexcept { return text; }
    const wchar_t* end() const noexcept { return text + length; }

    // The result of the A function: 0 as the W function gave, else the text
    // delivered.
    DWORD deliver(char* buffer, DWORD size) const noexcept
    {
        return text == nullptr ? 0 : win32::deliver(text, end(), buffer, size);
    }

private:
    wchar_t local[MAX_PATH];
    std::unique_ptr<wchar_t[]> heap;
    const wchar_t* text = nullptr;
    DWORD length = 0;
};

// Runs `body`, which no exception may leave for a C caller: where memory runs
// out, the result is `failure` with ERROR_NOT_ENOUGH_MEMORY.
template <typename Result, typename Body> Result guarded(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

} // namespace quarn::narrowio::win32

#endif
