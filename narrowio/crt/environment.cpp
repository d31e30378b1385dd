#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/environment.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<16>;
using value_scratch = detail::wide_scratch<256>;
using result_holder = detail::narrow_scratch<256>;

constexpr DWORD envvar_not_found = 203;
constexpr DWORD lookup_units = 64;
constexpr DWORD probe_units = 2;

// Built on first use, so its release joins the exit-time list then and runs
// when the library unloads.
result_holder& getenv_result()
{
    static result_holder result;
    return result;
}

// The system answers 0 both for a missing variable and for an empty one, and
// tells them apart only by setting the last error to 203 for the missing one;
// for the empty one it leaves whatever the thread had, which may be a stale
// 203. Clearing it first makes a 203 afterwards mean this lookup missed.
DWORD lookup(const wchar_t* name, wchar_t* buffer, DWORD units)
{
    ::SetLastError(0);
    return ::GetEnvironmentVariableW(name, buffer, units);
}

bool missed()
{
    return ::GetLastError() == envvar_not_found;
}

// The text ends at its terminator, or at the end of the buffer should the
// system have left none.
char* keep(result_holder& result, const wchar_t* buffer, DWORD units)
{
    const wchar_t* end = std::find(buffer, buffer + units, L'\0');
    return result.convert(buffer, end);
}

char* getenv_long(result_holder& result, const wchar_t* name, DWORD needed)
{
    // One unit more than offered stays 0, so the text always ends inside.
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[needed + 1]());
    const DWORD found = lookup(name, buffer.get(), needed);
    if (found >= needed)
        return nullptr;
    // Removed between the two lookups: as missing as if the first had missed.
    if (found == 0 && missed())
        return nullptr;
    return keep(result, buffer.get(), needed);
}

bool set(const wchar_t* name, const wchar_t* value)
{
    return ::SetEnvironmentVariableW(name, value) != 0;
}

} // namespace

char* getenv(const char* name)
{
    result_holder& result = getenv_result();
    name_scratch wide_name(name);
    wchar_t buffer[lookup_units];
    buffer[0] = L'\0';
    const DWORD found = lookup(wide_name.get(), buffer, lookup_units);
    if (found == 0 && missed())
        return nullptr;
    if (found < lookup_units)
        return keep(result, buffer, lookup_units);
    return getenv_long(result, wide_name.get(), found);
}

int setenv(const char* name, const char* value, int overwrite)
{
    name_scratch wide_name(name);
    if (overwrite == 0) {
        wchar_t probe[probe_units];
        if (lookup(wide_name.get(), probe, probe_units) != 0 || !missed())
            return 0;
    }
    value_scratch wide_value(value);
    return set(wide_name.get(), wide_value.get()) ? 0 : -1;
}

int unsetenv(const char* name)
{
    name_scratch wide_name(name);
    return set(wide_name.get(), nullptr) ? 0 : -1;
}

int putenv(char* string)
{
    if (string == nullptr)
        return -1;
    const char* equals = std::strchr(string, '=');
    if (equals == nullptr)
        return -1;
    const char* value = equals + 1;
    name_scratch wide_name;
    wide_name.convert(string, equals);
    value_scratch wide_value;
    wide_value.convert(value, value + std::strlen(value));
    return set(wide_name.get(), wide_value.get()) ? 0 : -1;
}

int system(const char* command)
{
    if (command == nullptr)
        return ::_wsystem(nullptr);
    value_scratch wide_command(command);
    return ::_wsystem(wide_command.get());
}

} // namespace quarn::narrowio
