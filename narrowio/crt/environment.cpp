#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/environment.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <string_view>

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
using value_text = detail::narrow_scratch<256>;

constexpr DWORD lookup_units = 64;
constexpr DWORD probe_units = 2;

// Windows holds at most 32,767 units in a variable, terminator included;
// Wine's setter cuts a longer value to 32,766 units and reports success. A
// lookup that offers this much therefore always fits.
constexpr std::size_t longest_value_units = 32766;
constexpr DWORD largest_lookup_units = longest_value_units + 1;
constexpr int measured_lookups = 3;

// Windows compares the names of variables ordinally, ignoring case.
struct same_variable_order {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const noexcept
    {
        return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// The values getenv has returned, per variable. Each stays where it is, its
// text unchanged, until the variable is set or unset through this library:
// a value changed by others is stored anew when it is read, beside the ones
// returned before, which callers may still hold. Built on first use, so its
// release joins the exit-time list then and runs when the library unloads.
class returned_values {
public:
    // The stored copy of `value`, which `name` holds now.
    const char* keep(std::wstring_view name, std::string_view value)
    {
        const std::lock_guard<std::mutex> hold(lock);
        auto variable = values.find(name);
        if (variable == values.end())
            variable = values.emplace(name, std::list<std::string>()).first;
        std::list<std::string>& stored = variable->second;
        const auto same = std::find(stored.begin(), stored.end(), value);
        if (same != stored.end())
            return same->c_str();
        return stored.emplace_back(value).c_str();
    }

    void forget(std::wstring_view name)
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto variable = values.find(name);
        if (variable != values.end())
            values.erase(variable);
    }

private:
    std::mutex lock;
    // A list, so that storing a value moves none of the others.
    std::map<std::wstring, std::list<std::string>, same_variable_order> values;
};

returned_values& getenv_results()
{
    static returned_values results;
    return results;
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
char* found_value(const wchar_t* name, const wchar_t* buffer, DWORD units)
{
    const wchar_t* end = std::find(buffer, buffer + units, L'\0');
    value_text text;
    const char* utf8 = text.convert(buffer, end);
    const std::wstring_view variable = name != nullptr ? name : L"";
    // The caller must not change the text, as with the run-time's getenv.
    return const_cast<char*>(getenv_results().keep(variable, utf8));
}

// Another thread may set a longer value between the lookup that measured it
// and the one that reads it: the value is then measured again, and after a
// few such races read into a buffer that fits any value.
char* getenv_long(const wchar_t* name, DWORD needed)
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
            return found_value(name, buffer.get(), offered);
        if (tries == measured_lookups)
            return nullptr;
        needed = found;
    }
}

// A value that getenv returned for the variable may be freed once the
// variable is set through this library, and not before.
bool set(const wchar_t* name, const wchar_t* value)
{
    if (::SetEnvironmentVariableW(name, value) == 0)
        return false;
    if (name != nullptr)
        getenv_results().forget(name);
    return true;
}

// Checked here, because Wine's setter would cut a longer value and succeed.
bool storable(const wchar_t* value)
{
    return value == nullptr || std::wcslen(value) <= longest_value_units;
}

} // namespace

char* getenv(const char* name)
{
    name_scratch wide_name(name);
    wchar_t buffer[lookup_units];
    buffer[0] = L'\0';
    const DWORD found = lookup(wide_name.get(), buffer, lookup_units);
    if (found == 0 && missed())
        return nullptr;
    if (found < lookup_units)
        return found_value(wide_name.get(), buffer, lookup_units);
    return getenv_long(wide_name.get(), found);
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
