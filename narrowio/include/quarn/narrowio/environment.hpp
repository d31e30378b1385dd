#ifndef QUARN_NARROWIO_ENVIRONMENT_HPP
#define QUARN_NARROWIO_ENVIRONMENT_HPP

#include <quarn/narrowio/config.hpp>

// Environment variables and command lines in UTF-8, read and written through
// the process's own environment block. None of these functions sets errno.
namespace quarn::narrowio {

// The value of `name`, or null when it is not set. The text lives in one
// holder shared by every caller: it stays valid until the next getenv that
// finds a value, on any thread. Calls from several threads must be serialised.
QUARN_NARROWIO_API char *getenv(const char *name);

// Sets `name` to `value` (a null value removes it); with `overwrite` 0 a
// variable that already exists, even with an empty value, is left alone.
// Returns 0, or -1 when the system refuses.
QUARN_NARROWIO_API int setenv(const char *name, const char *value, int overwrite);

// Removes `name`. Returns 0, or -1 when the system refuses.
QUARN_NARROWIO_API int unsetenv(const char *name);

// Sets a variable from "name=value", split at the first '='. The string is
// only read: the environment keeps its own copy. Returns -1 for a string
// without '=' (or a null one) and when the system refuses the name.
QUARN_NARROWIO_API int putenv(char *string);

// Runs `command` through the command interpreter and returns what the wide
// run-time call returns; a null command asks whether an interpreter exists.
QUARN_NARROWIO_API int system(const char *command);

} // namespace quarn::narrowio

#endif
