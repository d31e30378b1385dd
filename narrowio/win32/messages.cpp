// The UTF-8 `A` functions of messages and of the shell. user32 and shell32
// are loaded on the first call that needs them, never with the library.
#include "text.hpp"

#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/win32.h>

#include <shellapi.h>

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

namespace quarn::narrowio::win32 {

namespace {

// The function `name` of the system module `module`, which stays loaded
// from then on; null with the loader's last error where there is none.
template <typename Function> Function* system_function(const wchar_t* module, const char* name)
{
    const HMODULE loaded = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded == nullptr)
        return nullptr;
    return reinterpret_cast<Function*>(
        reinterpret_cast<void (*)()>(::GetProcAddress(loaded, name)));
}

// Reads the inserts of `message`, rewriting the string formats for the W
// function, where !s! is UTF-16 text and !S! narrow: the A caller's !s! and
// !hs! text (UTF-8) is given converted, its !S!, !ls! and !ws! text (UTF-16)
// as it is. `arguments` gets the highest argument used.
std::wstring wide_message(const std::wstring& message, std::vector<bool>& narrow_text,
                          unsigned& arguments)
{
    std::wstring out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        out.push_back(message[i]);
        if (message[i] != L'%' || i + 1 == message.size())
            continue;
        wchar_t next = message[i + 1];
        if (next < L'1' || next > L'9') {
            out.push_back(next);
            ++i;
            continue;
        }
        unsigned number = static_cast<unsigned>(next - L'0');
        ++i;
        if (i + 1 < message.size() && message[i + 1] >= L'0' && message[i + 1] <= L'9') {
            number = number * 10 + static_cast<unsigned>(message[i + 1] - L'0');
            ++i;
        }
        out += std::to_wstring(number);
        std::wstring format = L"s";
        if (i + 1 < message.size() && message[i + 1] == L'!') {
            const std::size_t close = message.find(L'!', i + 2);
            if (close == std::wstring::npos)
                continue;
            format = message.substr(i + 2, close - i - 2);
            i = close;
            if (format.empty())
                format = L"s";
        }
        // Width and precision given as `*` come first, from this argument on.
        for (const wchar_t c : format)
            number += c == L'*' ? 1 : 0;
        if (number > arguments)
            arguments = number;
        const wchar_t conversion = format.back();
        if (conversion == L's' || conversion == L'S') {
            std::size_t prefix = format.size() - 1;
            bool narrow = conversion == L's';
            while (prefix > 0 && std::wcschr(L"hlw", format[prefix - 1]) != nullptr) {
                --prefix;
                narrow = format[prefix] == L'h';
            }
            if (narrow_text.size() < number)
                narrow_text.resize(number);
            narrow_text[number - 1] = narrow;
            format = format.substr(0, prefix) + (narrow ? L"s" : L"ls");
        }
        out += L'!' + format + L'!';
    }
    return out;
}

// Hands a message that the W function made in `wide` (freed here) to the A
// caller: into a buffer of LocalAlloc, or into theirs of `size` bytes.
DWORD deliver_message(wchar_t* wide, DWORD units, DWORD flags, char* buffer, DWORD size)
{
    const std::size_t bytes = utf8_size(wide, wide + units);
    DWORD result = 0;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        const std::size_t capacity = bytes + 1 > size ? bytes + 1 : size;
        auto* text = static_cast<char*>(::LocalAlloc(LMEM_FIXED, capacity));
        if (text == nullptr) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        } else {
            detail::transcode_to_utf8(text, capacity, wide, wide + units);
            *reinterpret_cast<char**>(buffer) = text;
            result = static_cast<DWORD>(bytes);
        }
    } else if (bytes + 1 > size) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else {
        detail::transcode_to_utf8(buffer, size, wide, wide + units);
        result = static_cast<DWORD>(bytes);
    }
    ::LocalFree(wide);
    return result;
}

} // namespace

} // namespace quarn::narrowio::win32

namespace nio = quarn::narrowio;
namespace w = quarn::narrowio::win32;

extern "C" {

DWORD quarn_FormatMessageA(DWORD flags, const void* source, DWORD id, DWORD language, char* buffer,
                           DWORD size, va_list* arguments)
{
    return w::guarded(DWORD{0}, [&]() -> DWORD {
        if (buffer == nullptr) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const DWORD origin = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_FROM_SYSTEM);
        const bool from_string = (origin & FORMAT_MESSAGE_FROM_STRING) != 0;
        std::wstring message;
        if (from_string)
            message = nio::widen(static_cast<const char*>(source));
        const DWORD own_flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | (flags & 0xFF);
        wchar_t* wide = nullptr;
        DWORD units = 0;
        if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0 || arguments == nullptr) {
            units = ::FormatMessageW(origin | own_flags | (flags & FORMAT_MESSAGE_IGNORE_INSERTS),
                                     from_string ? message.c_str() : source, id, language,
                                     reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
            return units == 0 ? 0 : w::deliver_message(wide, units, flags, buffer, size);
        }
        // With inserts, the message itself first, for the text it takes.
        if (!from_string) {
            wchar_t* stored = nullptr;
            if (::FormatMessageW(
                    origin | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                    id, language, reinterpret_cast<wchar_t*>(&stored), 0, nullptr) == 0)
                return 0;
            message = stored;
            ::LocalFree(stored);
        }
        std::vector<bool> narrow_text;
        unsigned count = 0;
        const std::wstring wide_message = w::wide_message(message, narrow_text, count);
        std::vector<DWORD_PTR> values(count);
        if ((flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0) {
            const auto* array = reinterpret_cast<const DWORD_PTR*>(arguments);
            values.assign(array, array + count);
        } else {
            va_list list;
            va_copy(list, *arguments);
            for (DWORD_PTR& value : values)
                value = va_arg(list, DWORD_PTR);
            va_end(list);
        }
        std::vector<std::wstring> texts;
        texts.reserve(narrow_text.size());
        for (std::size_t i = 0; i < narrow_text.size(); ++i) {
            if (narrow_text[i] && values[i] != 0) {
                texts.push_back(nio::widen(reinterpret_cast<const char*>(values[i])));
                values[i] = reinterpret_cast<DWORD_PTR>(texts.back().c_str());
            }
        }
        units =
            ::FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | own_flags,
                             wide_message.c_str(), 0, 0, reinterpret_cast<wchar_t*>(&wide), 0,
                             reinterpret_cast<va_list*>(values.data()));
        return units == 0 ? 0 : w::deliver_message(wide, units, flags, buffer, size);
    });
}

void quarn_OutputDebugStringA(const char* text)
{
    w::guarded(0, [&] {
        const w::wide_name wide(text);
        ::OutputDebugStringW(wide.get() == nullptr ? L"" : wide.get());
        return 0;
    });
}

int quarn_MessageBoxA(HWND window, const char* text, const char* caption, UINT type)
{
    return w::guarded(0, [&] {
        static const auto message_box =
            w::system_function<decltype(::MessageBoxW)>(L"user32.dll", "MessageBoxW");
        if (message_box == nullptr)
            return 0;
        const nio::detail::wide_scratch<1024> wide_text(text);
        const w::wide_name wide_caption(caption);
        return message_box(window, wide_text.get(), wide_caption.get(), type);
    });
}

HINSTANCE quarn_ShellExecuteA(HWND window, const char* operation, const char* file,
                              const char* parameters, const char* folder, int show)
{
    const auto failure = reinterpret_cast<HINSTANCE>(SE_ERR_OOM);
    return w::guarded(failure, [&] {
        static const auto shell_execute =
            w::system_function<decltype(::ShellExecuteW)>(L"shell32.dll", "ShellExecuteW");
        if (shell_execute == nullptr)
            return reinterpret_cast<HINSTANCE>(SE_ERR_DLLNOTFOUND);
        const nio::detail::wide_scratch<16> wide_operation(operation);
        const w::wide_name wide_file(file);
        const w::wide_name wide_parameters(parameters);
        const w::wide_name wide_folder(folder);
        return shell_execute(window, wide_operation.get(), wide_file.get(), wide_parameters.get(),
                             wide_folder.get(), show);
    });
}

} // extern "C"
