#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/environment.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <stdlib.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// <stdio.h> would rename the functions defined here.
#undef popen
#undef pclose

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<16>;
using value_scratch = detail::wide_scratch<256>;
using mode_scratch = detail::wide_scratch<16>;
using result_holder = detail::narrow_scratch<256>;

constexpr DWORD lookup_units = 64;
constexpr DWORD probe_units = 2;

// Windows holds at most 32,767 units in a variable, terminator included;
// Wine's setter cuts a longer value to 32,766 units and reports success. A
// lookup that offers this much therefore always fits.
constexpr std::size_t longest_value_units = 32766;
constexpr DWORD largest_lookup_units = longest_value_units + 1;
constexpr int measured_lookups = 3;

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
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

// The text ends at its terminator, or at the end of the buffer should the
// system have left none.
char* keep(result_holder& result, const wchar_t* buffer, DWORD units)
{
    const wchar_t* end = std::find(buffer, buffer + units, L'\0');
    return result.convert(buffer, end);
}

// Another thread may set a longer value between the lookup that measured it
// and the one that reads it: the value is then measured again, and after a
// few such races read into a buffer that fits any value.
char* getenv_long(result_holder& result, const wchar_t* name, DWORD needed)
{
    for (int tries = 0;; ++tries) {
        const DWORD offered =
            tries < measured_lookups ? needed : std::max(needed, largest_lookup_units);
        // One unit more than offered stays 0, so the text always ends inside.
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[offered + 1]());
        const DWORD found = lookup(name, buffer.get(), offered);
        // Removed since the first lookup: as missing as if that had missed.
        if (found == 0 && missed())
            return nullptr;
        if (found < offered)
            return keep(result, buffer.get(), offered);
        if (tries == measured_lookups)
            return nullptr;
        needed = found;
    }
}

bool set(const wchar_t* name, const wchar_t* value)
{
    return ::SetEnvironmentVariableW(name, value) != 0;
}

// Checked here, because Wine's setter would cut a longer value and succeed.
bool storable(const wchar_t* value)
{
    return value == nullptr || std::wcslen(value) <= longest_value_units;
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
    value_scratch wide_value(value);
    if (!storable(wide_value.get()))
        return -1;
    if (overwrite == 0) {
        wchar_t probe[probe_units];
        if (lookup(wide_name.get(), probe, probe_units) != 0 || !missed())
            return 0;
    }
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
    if (!storable(wide_value.get()))
        return -1;
    return set(wide_name.get(), wide_value.get()) ? 0 : -1;
}

int system(const char* command)
{
    if (command == nullptr)
        return ::_wsystem(nullptr);
    value_scratch wide_command(command);
    return ::_wsystem(wide_command.get());
}

std::FILE* popen(const char* command, const char* mode)
{
    // Null reaches no run-time call, as with the file functions.
    if (command == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    value_scratch wide_command(command);
    mode_scratch wide_mode(mode);
    return ::_wpopen(wide_command.get(), wide_mode.get());
}

int pclose(std::FILE* stream)
{
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return ::_pclose(stream);
}

std::vector<std::pair<std::string, std::string>> environment_variables()
{
    std::vector<std::pair<std::string, std::string>> variables;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr)
        return variables;
    struct release {
        void operator()(wchar_t* b) const { ::FreeEnvironmentStringsW(b); }
    };
    const std::unique_ptr<wchar_t, release> owner(block);
    for (const wchar_t* entry = block; *entry != L'\0';) {
        const std::wstring_view text(entry);
        entry += text.size() + 1;
        if (text.front() == L'=')
            continue;
        const std::size_t equals = text.find(L'=');
        if (equals == std::wstring_view::npos)
            variables.emplace_back(narrow(text), std::string());
        else
            variables.emplace_back(narrow(text.substr(0, equals)), narrow(text.substr(equals + 1)));
    }
    return variables;
}

} // namespace quarn::narrowio
