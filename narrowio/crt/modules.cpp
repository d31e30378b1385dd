#include <quarn/narrowio.h>
#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/detail/scratch.hpp>
#include <quarn/narrowio/modules.hpp>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static_assert(std::is_same_v<quarn_HMODULE, HMODULE>);
static_assert(std::is_same_v<quarn_DWORD, DWORD>);
static_assert(std::is_same_v<quarn_HANDLE, HANDLE>);

namespace quarn::narrowio {

namespace {

using name_scratch = detail::wide_scratch<256>;

// The longest path Windows gives, in units with the terminator.
constexpr DWORD longest_path_units = 32768;

// The module's path in UTF-16, in `local` when it fits, else in `heap`; null
// with the system's last error when there is none.
const wchar_t* module_path(HMODULE module, wchar_t (&local)[MAX_PATH],
                           std::unique_ptr<wchar_t[]>& heap, DWORD& units)
{
    units = ::GetModuleFileNameW(module, local, MAX_PATH);
    if (units == 0)
        return nullptr;
    if (units < MAX_PATH)
        return local;
    heap.reset(new wchar_t[longest_path_units]);
    units = ::GetModuleFileNameW(module, heap.get(), longest_path_units);
    return units == 0 ? nullptr : heap.get();
}

} // namespace

std::string executable_path()
{
    wchar_t local[MAX_PATH];
    std::unique_ptr<wchar_t[]> heap;
    DWORD units = 0;
    const wchar_t* path = module_path(nullptr, local, heap, units);
    return path == nullptr ? std::string() : narrow(std::wstring_view(path, units));
}

} // namespace quarn::narrowio

namespace nio = quarn::narrowio;

extern "C" {

// No exception may reach a C caller: where memory runs out the functions
// fail with ERROR_NOT_ENOUGH_MEMORY.
DWORD quarn_GetModuleFileNameA(HMODULE module, char* buffer, DWORD size)
try {
    if (buffer == nullptr && size != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    wchar_t local[MAX_PATH];
    std::unique_ptr<wchar_t[]> heap;
    DWORD units = 0;
    const wchar_t* path = nio::module_path(module, local, heap, units);
    if (path == nullptr)
        return 0;
    if (size == 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A bounded conversion stops before the first character that does not
    // fit, so a cut path still ends in a whole character.
    if (nio::detail::transcode_to_utf8(buffer, size, path, path + units) == nullptr) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(std::strlen(buffer));
} catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

HMODULE quarn_LoadLibraryA(const char* name)
{
    return quarn_LoadLibraryExA(name, nullptr, 0);
}

HMODULE quarn_LoadLibraryExA(const char* name, HANDLE file, DWORD flags)
try {
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const nio::name_scratch wide_name(name);
    return ::LoadLibraryExW(wide_name.get(), file, flags);
} catch (const std::bad_alloc&) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

} // extern "C"
