#include <quarn/narrowio/streams.hpp>

#include <iostream>

#include <windows.h>

namespace quarn::narrowio::detail {

namespace {

// GetConsoleMode serves only as the test: it succeeds exactly on a console.
bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

winconsole_ostream::winconsole_ostream(bool is_stdout, winconsole_ostream* tie_to)
    : std::basic_ostream<char>(nullptr)
{
    const HANDLE handle = GetStdHandle(is_stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    std::streambuf* chosen = nullptr;
    if (is_console(handle)) {
        owned_buffer = std::make_unique<console_output_buffer>(handle);
        chosen = owned_buffer.get();
    } else {
        chosen = is_stdout ? std::cout.rdbuf() : std::cerr.rdbuf();
    }
    rdbuf(chosen);
    if (tie_to != nullptr) {
        tie(tie_to);
        setf(std::ios_base::unitbuf);
    }
}

winconsole_ostream::~winconsole_ostream()
{
    try {
        flush();
        if (owned_buffer != nullptr)
            owned_buffer->finish();
    } catch (...) {
        // A destructor that runs at unload has nobody to report to.
    }
}

winconsole_istream::winconsole_istream(winconsole_ostream* tie_to)
    : std::basic_istream<char>(nullptr)
{
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    std::streambuf* chosen = nullptr;
    if (is_console(handle)) {
        owned_buffer = std::make_unique<console_input_buffer>(handle);
        chosen = owned_buffer.get();
    } else {
        chosen = std::cin.rdbuf();
    }
    rdbuf(chosen);
    if (tie_to != nullptr) {
        tie(tie_to);
    }
}

winconsole_istream::~winconsole_istream() = default;

} // namespace quarn::narrowio::detail
