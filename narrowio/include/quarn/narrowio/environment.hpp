#ifndef QUARN_NARROWIO_ENVIRONMENT_HPP
#define QUARN_NARROWIO_ENVIRONMENT_HPP

#include <quarn/narrowio/config.hpp>

// Environment variables and command lines in UTF-8. The variables are those of
// the process's own environment block, which child processes inherit. The C
// run-time keeps a copy of its own, taken at start-up, for its getenv and
// _tzset: what these functions set is not seen there. The environment
// functions never set errno.
namespace quarn::narrowio {

// The value of `name`, or null when it is not set. The text lives in one
// holder shared by every caller: it stays valid until the next getenv that
// finds a value, on any thread. Calls from several threads must be serialised;
// other threads may set the variable meanwhile: a value that grows between
// the lookups is read again, whole.
QUARN_NARROWIO_API char* getenv(const char* name);

// Sets `name` to `value` (a null value removes it); with `overwrite` 0 a
// variable that already exists, even with an empty value, is left alone.
// Returns 0, or -1 when the system refuses. A value longer than the system's
// limit of 32,766 UTF-16 units is refused with -1 and changes nothing.
QUARN_NARROWIO_API int setenv(const char* name, const char* value, int overwrite);

// Removes `name`. Returns 0, or -1 when the system refuses.
QUARN_NARROWIO_API int unsetenv(const char* name);

// Sets a variable from "name=value", split at the first '='. The string is
// only read: the environment keeps its own copy. Returns -1 for a string
// without '=' (or a null one), for a value past the system's limit (as
// setenv) and when the system refuses the name.
QUARN_NARROWIO_API int putenv(char* string);

// Runs `command` through the command interpreter and returns what the wide
// run-time call returns (errno included); a null command asks whether an
// interpreter exists. A command that begins with a quote loses its first and
// its last quote to the interpreter: wrap such a command in one more pair.
QUARN_NARROWIO_API int system(const char* command);

} // namespace quarn::narrowio

#endif
