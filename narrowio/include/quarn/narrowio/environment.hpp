#ifndef QUARN_NARROWIO_ENVIRONMENT_HPP
#define QUARN_NARROWIO_ENVIRONMENT_HPP

#include <quarn/narrowio/config.hpp>
#include <quarn/narrowio/detail/names.hpp>
#include <quarn/narrowio/detail/utf8_chars.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Environment variables and command lines in UTF-8. The variables are those of
// the process's own environment block, which child processes inherit. The C
// run-time keeps a copy of its own, taken at start-up, for its getenv and
// _tzset: what these functions set is not seen there. The environment
// functions never set errno.
namespace quarn::narrowio {

// The value of `name`, or null when it is not set. Each variable's value is
// stored apart, and the text stays where it is, unchanged, until that
// variable is set or unset through this library (setenv, unsetenv, putenv):
// a program may read several variables before it uses them, from any number
// of threads. A value changed by others (the system's setter, the
// run-time's _putenv) is stored anew when it is read; what was returned
// before stays valid until the variable is set through the library. Another
// thread's set may grow a value between the lookups: it is read again, whole.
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

// Every variable of the process environment block, in the block's order,
// without the block's hidden entries (names that begin with '=', such as
// "=C:"): a snapshot, which later changes do not touch.
QUARN_NARROWIO_API std::vector<std::pair<std::string, std::string>> environment_variables();

// <stdio.h> renames popen and pclose to _popen and _pclose unless NO_OLDNAMES
// is set. The library's functions keep their names; a program's calls,
// renamed with them, reach them through the forwarders at the end.
#pragma push_macro("popen")
#pragma push_macro("pclose")
#if defined(popen)
#define QUARN_NARROWIO_POPEN_RENAMED 1
#endif
#undef popen
#undef pclose

// Runs `command` through the command interpreter with a pipe to its standard
// output (mode "r") or input ("w"), as the wide run-time call does; a null
// command or mode fails with EINVAL. As with system, a command that begins
// with a quote needs one more pair around it.
QUARN_NARROWIO_API std::FILE* popen(const char* command, const char* mode);

// Closes a stream of popen and returns the command's exit status, or -1.
QUARN_NARROWIO_API int pclose(std::FILE* stream);

#if defined(QUARN_NARROWIO_CHAR8)
inline char* getenv(const char8_t* name)
{
    return getenv(detail::as_chars(name));
}

template <detail::utf8_char Name, detail::utf8_char Value>
requires detail::any_char8<Name, Value>
int setenv(const Name* name, const Value* value, int overwrite)
{
    return setenv(detail::as_chars(name), detail::as_chars(value), overwrite);
}

inline int unsetenv(const char8_t* name)
{
    return unsetenv(detail::as_chars(name));
}

inline int putenv(char8_t* string)
{
    return putenv(detail::as_chars(string));
}

inline int system(const char8_t* command)
{
    return system(detail::as_chars(command));
}

template <detail::utf8_char Command, detail::utf8_char Mode>
requires detail::any_char8<Command, Mode> std::FILE* popen(const Command* command, const Mode* mode)
{
    return popen(detail::as_chars(command), detail::as_chars(mode));
}
#endif

// Names and values may be a std::string too, or a std::u8string in C++20.
template <typename Name, detail::if_name_string<Name> = 0> char* getenv(const Name& name)
{
    return narrowio::getenv(detail::name_text(name));
}

template <typename Name, typename Value, detail::if_name_string<Name, Value> = 0>
int setenv(const Name& name, const Value& value, int overwrite)
{
    return narrowio::setenv(detail::name_text(name), detail::name_text(value), overwrite);
}

template <typename Name, detail::if_name_string<Name> = 0> int unsetenv(const Name& name)
{
    return narrowio::unsetenv(detail::name_text(name));
}

#if defined(QUARN_NARROWIO_POPEN_RENAMED)
#undef QUARN_NARROWIO_POPEN_RENAMED
inline std::FILE* _popen(const char* command, const char* mode)
{
    return popen(command, mode);
}

#if defined(QUARN_NARROWIO_CHAR8)
template <detail::utf8_char Command, detail::utf8_char Mode>
requires detail::any_char8<Command, Mode> std::FILE* _popen(const Command* command,
                                                            const Mode* mode)
{
    return popen(command, mode);
}
#endif

inline int _pclose(std::FILE* stream)
{
    return narrowio::pclose(stream);
}
#endif

#pragma pop_macro("pclose")
#pragma pop_macro("popen")

} // namespace quarn::narrowio

#endif
