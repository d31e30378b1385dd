#include <quarn/narrowio/stdio.hpp>
#include <quarn/narrowio/streams.hpp>

#include <atomic>
#include <cstdio>
#include <initializer_list>

// All four in this one file: their initialisers run in this order at load,
// and their destructors in the reverse order at unload, so cout outlives the
// two streams tied to it.
namespace quarn::narrowio {

detail::winconsole_ostream cout(true, nullptr);
detail::winconsole_istream cin(&cout);
detail::winconsole_ostream cerr(false, &cout);
detail::winconsole_ostream clog(false, nullptr);

} // namespace quarn::narrowio

namespace {

// True from the end of the four objects' construction to the start of their
// destruction: made after them, it is destroyed first.
struct streams_alive {
    std::atomic<bool> alive{true};
    ~streams_alive() { alive = false; }
} standard_streams;

} // namespace

// For quarn_tracesym, which does not link this library and looks the name up
// where this DLL is loaded: what the stream objects, the console buffers of
// stdout and stderr and the run-time's stdout and stderr hold, delivered before
// a report goes to standard error, as a tie would. A stream that fails stays
// as it is; nothing is thrown.
extern "C" QUARN_NARROWIO_API void quarn_detail_deliver_standard_output(void) noexcept;

extern "C" void quarn_detail_deliver_standard_output(void) noexcept
{
    namespace nio = quarn::narrowio;
    if (!standard_streams.alive) {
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
