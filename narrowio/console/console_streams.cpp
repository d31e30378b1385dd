#include <quarn/narrowio/streams.hpp>

#include <istream>
#include <ostream>

#include <windows.h>

// The run-time's standard streams, declared as <iostream> declares them but
// without the static ios_base::Init that GCC 12's <iostream> puts in every
// file that includes it: that one would set up the C++ run-time's streams
// and locale at every load of the library, even in a C program. The stream
// objects' own ios_base::Init members set them up when the objects are made.
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
} // namespace std

namespace quarn::narrowio::detail {

namespace {

// GetConsoleMode serves only as the test: it succeeds exactly on a console.
bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// At process exit the other threads are gone, and one may have died holding
// a console buffer's lock: its text is then left undelivered, as it would be
// at any other moment of the exit, rather than the exit waiting for ever.
// The last delivery also shows a sequence still cut as U+FFFD.
void deliver_unless_held(winconsole_ostream& stream, bool last)
{
    locked_output_buffer* const locked = stream.console_lock();
    if (locked == nullptr) {
        stream.flush();
        return;
    }
    const std::unique_lock<std::mutex> lock = locked->try_hold();
    if (!lock.owns_lock())
        return;
    if (last)
        stream.owned_console_buffer()->finish();
    else
        stream.owned_console_buffer()->pubsync();
}

} // namespace

winconsole_ostream::winconsole_ostream(bool is_stdout, winconsole_ostream* tie_to)
    : std::basic_ostream<char>(nullptr)
{
    const HANDLE handle = GetStdHandle(is_stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    std::streambuf* chosen = nullptr;
    if (is_console(handle)) {
        owned_buffer = std::make_unique<console_output_buffer>(handle);
        locked = std::make_unique<locked_output_buffer>(*owned_buffer);
        chosen = locked.get();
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
        if (locked == nullptr) {
            flush();
            return;
        }
        if (auto* const tied = dynamic_cast<winconsole_ostream*>(tie()))
            deliver_unless_held(*tied, false);
        else if (tie() != nullptr)
            tie()->flush();
        deliver_unless_held(*this, true);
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
        locked = std::make_unique<locked_input_buffer>(*owned_buffer);
        chosen = locked.get();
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
