#ifndef QUARN_NARROWIO_ARGUMENTS_HPP
#define QUARN_NARROWIO_ARGUMENTS_HPP

#include <quarn/narrowio/config.hpp>

#include <string>
#include <vector>

// The process's command-line arguments in UTF-8: the wide arguments that the
// C run-time's __wgetmainargs gives wmain (wildcards unexpanded), each
// converted by the library's rule, so they split as the program's own
// run-time splits them, whichever version it is. main's own argv is in the
// ANSI code page instead, and loses what that cannot show. Should the
// run-time give none, they are split by CommandLineToArgvW. Computed on first
// use, thread-safe, valid until the process ends.
namespace quarn::narrowio {

QUARN_NARROWIO_API const std::vector<std::string>& arguments();

// The same, as main's argc and argv, for code that takes them: argv()[argc()]
// is null, and every call returns the same array.
QUARN_NARROWIO_API int argc();
QUARN_NARROWIO_API char** argv();

} // namespace quarn::narrowio

#endif
