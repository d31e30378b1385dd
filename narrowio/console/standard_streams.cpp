#include <quarn/narrowio/stdio.hpp>
#include <quarn/narrowio/streams.hpp>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <new>

namespace quarn::narrowio {

namespace detail {

// The objects' own storage, under their names, so that making them is left
// to make_standard_streams: constructed at load, as objects of their type
// would be, they would set up the C++ run-time's streams and locale in every
// program, used or not.
alignas(winconsole_ostream) QUARN_NARROWIO_API
    unsigned char cout_storage[sizeof(winconsole_ostream)] __asm__("_ZN5quarn8narrowio4coutE");
alignas(winconsole_istream) QUARN_NARROWIO_API
    unsigned char cin_storage[sizeof(winconsole_istream)] __asm__("_ZN5quarn8narrowio3cinE");
alignas(winconsole_ostream) QUARN_NARROWIO_API
    unsigned char cerr_storage[sizeof(winconsole_ostream)] __asm__("_ZN5quarn8narrowio4cerrE");
alignas(winconsole_ostream) QUARN_NARROWIO_API
    unsigned char clog_storage[sizeof(winconsole_ostream)] __asm__("_ZN5quarn8narrowio4clogE");

} // namespace detail

namespace {

bool made = false;

// True from the end of the four objects' making to the start of their
// destruction, for a report's delivery from another thread.
std::atomic<bool> alive{false};

// Made at load, so that its destructor runs where the objects' own did when
// they were made at load: at unload, in the reverse order of their making,
// so that cout outlives the two streams tied to it.
struct standard_streams_keeper {
    ~standard_streams_keeper()
    {
        if (!made)
            return;
        alive = false;
        clog.~winconsole_ostream();
        cerr.~winconsole_ostream();
        cin.~winconsole_istream();
        cout.~winconsole_ostream();
    }
} keeper;

} // namespace

void detail::make_standard_streams()
{
    static const bool making = [] {
        new (cout_storage) winconsole_ostream(true, nullptr);
        new (cin_storage) winconsole_istream(&cout);
        new (cerr_storage) winconsole_ostream(false, &cout);
        new (clog_storage) winconsole_ostream(false, nullptr);
        alive = true;
        return made = true;
    }();
    (void)making;
}

} // namespace quarn::narrowio

// For quarn_tracesym, which does not link this library and looks the name up
// where this DLL is loaded: what the stream objects, the console buffers of
// stdout and stderr and the run-time's stdout and stderr hold, delivered before
// a report goes to standard error, as a tie would. Objects not made yet hold
// nothing. A stream that fails stays as it is; nothing is thrown.
extern "C" QUARN_NARROWIO_API void quarn_detail_deliver_standard_output(void) noexcept;

extern "C" void quarn_detail_deliver_standard_output(void) noexcept
{
    namespace nio = quarn::narrowio;
    if (!nio::alive) {
        std::fflush(stdout);
        std::fflush(stderr);
        return;
    }
    std::ostream* const streams[] = {&nio::cout, &nio::clog, &nio::cerr};
    for (std::ostream* stream : streams) {
        try {
            stream->flush();
        } catch (...) {
            // A stream whose exceptions() asks for one; its state says it.
        }
    }
    for (std::FILE* stream : {stdout, stderr}) {
        try {
            nio::fflush(stream);
        } catch (...) {
            // No memory for a console buffer: the bytes stay held.
        }
    }
}
