#include <quarn/narrowio/detail/console_buffers.hpp>

#include <algorithm>

#include <windows.h>

namespace quarn::narrowio::detail {

console_output_buffer::console_output_buffer(void* handle) noexcept : console_handle(handle) {}

console_output_buffer::~console_output_buffer() = default;

const char* console_output_buffer::take_back(std::size_t count) noexcept
{
    const std::size_t taken = std::min(count, pending());
    pbump(-static_cast<int>(taken));
    return pptr();
}

// Success of the call is all that counts: the count written is passed back
// but a short write is not retried.
bool console_output_buffer::write_wide(const wide_char* units, std::size_t count,
                                       std::size_t& units_written)
{
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(static_cast<HANDLE>(console_handle), units,
                                  static_cast<DWORD>(count), &written, nullptr);
    units_written = written;
    return ok != 0;
}

console_input_buffer::console_input_buffer(void* handle) noexcept : console_handle(handle) {}

console_input_buffer::~console_input_buffer() = default;

// A read that Ctrl+C interrupts while a control handler keeps the program
// running succeeds with no units (Windows then sets ERROR_OPERATION_ABORTED,
// Wine leaves the last error alone); end of file is Ctrl+Z, never that. So
// the read is asked again, for as long as the handle is still a console, so
// that a console that went away cannot keep it spinning.
bool console_input_buffer::read_wide(wide_char* dest, std::size_t count, std::size_t& units_read)
{
    const auto handle = static_cast<HANDLE>(console_handle);
    for (;;) {
        DWORD read = 0;
        const BOOL ok = ReadConsoleW(handle, dest, static_cast<DWORD>(count), &read, nullptr);
        units_read = read;
        DWORD mode = 0;
        if (ok == 0 || read != 0 || count == 0 || GetConsoleMode(handle, &mode) == 0)
            return ok != 0;
    }
}

} // namespace quarn::narrowio::detail
