#include <quarn/narrowio/streams.hpp>

// All four in this one file: their initialisers run in this order at load,
// and their destructors in the reverse order at unload, so cout outlives the
// two streams tied to it.
namespace quarn::narrowio {

detail::winconsole_ostream cout(true, nullptr);
detail::winconsole_istream cin(&cout);
detail::winconsole_ostream cerr(false, &cout);
detail::winconsole_ostream clog(false, nullptr);

} // namespace quarn::narrowio
