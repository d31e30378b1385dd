#ifndef QUARN_NARROWIO_ARGUMENTS_HPP
#define QUARN_NARROWIO_ARGUMENTS_HPP

#include <quarn/narrowio/config.hpp>

#include <string>
#include <vector>

// The process's command-line arguments in UTF-8, split from the wide command
// line exactly as the C run-time's __wgetmainargs splits it for wmain: blanks
// outside quotes separate arguments; 2n backslashes before a quote give n and
// the quote opens or closes a quoted part, 2n + 1 give n and a literal quote;
// "" inside a quoted part is a literal quote. main's own argv is in the ANSI
// code page instead, and loses what that cannot show. Computed on first use,
// thread-safe, valid until the process ends.
namespace quarn::narrowio {

QUARN_NARROWIO_API const std::vector<std::string>& arguments();

// The same, as main's argc and argv, for code that takes them: argv()[argc()]
// is null, and every call returns the same array.
QUARN_NARROWIO_API int argc();
QUARN_NARROWIO_API char** argv();

} // namespace quarn::narrowio

#endif
