// The UTF-8 `A` functions of the environment, the command line, processes
// and modules.
#include "text.hpp"

#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/win32.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace quarn::narrowio::win32 {

namespace {

// A text of the process (its command line, a name of its startup record) in
// UTF-8, kept as long as the library, where a missing one stays null.
class process_text {
public:
    explicit process_text(const wchar_t* wide) : present(wide != nullptr)
    {
        if (present)
            text = narrow(wide);
    }

    char* get() const noexcept { return present ? const_cast<char*>(text.c_str()) : nullptr; }

private:
    bool present;
    std::string text;
};

// The startup record in UTF-8, made once.
class startup_record {
public:
    startup_record() : startup_record(wide_startup()) {}

    STARTUPINFOA get() const noexcept
    {
        STARTUPINFOA record = numbers;
        record.lpReserved = reserved.get();
        record.lpDesktop = desktop.get();
        record.lpTitle = title.get();
        return record;
    }

private:
    static STARTUPINFOW wide_startup() noexcept
    {
        STARTUPINFOW wide;
        ::GetStartupInfoW(&wide);
        return wide;
    }

    explicit startup_record(const STARTUPINFOW& wide)
        : reserved(wide.lpReserved), desktop(wide.lpDesktop), title(wide.lpTitle)
    {
        numbers.cb = sizeof numbers;
        numbers.dwX = wide.dwX;
        numbers.dwY = wide.dwY;
        numbers.dwXSize = wide.dwXSize;
        numbers.dwYSize = wide.dwYSize;
        numbers.dwXCountChars = wide.dwXCountChars;
        numbers.dwYCountChars = wide.dwYCountChars;
        numbers.dwFillAttribute = wide.dwFillAttribute;
        numbers.dwFlags = wide.dwFlags;
        numbers.wShowWindow = wide.wShowWindow;
        numbers.cbReserved2 = wide.cbReserved2;
        numbers.lpReserved2 = wide.lpReserved2;
        numbers.hStdInput = wide.hStdInput;
        numbers.hStdOutput = wide.hStdOutput;
        numbers.hStdError = wide.hStdError;
    }

    STARTUPINFOA numbers{};
    process_text reserved;
    process_text desktop;
    process_text title;
};

// An environment block, "name=value" texts each ended by a zero and the
// block by another, in UTF-16.
std::wstring wide_environment(const char* block)
{
    const char* end = block;
    while (*end != '\0')
        end += std::strlen(end) + 1;
    std::wstring wide = widen(std::string_view(block, static_cast<std::size_t>(end - block)));
    wide.push_back(L'\0');
    if (wide.size() == 1)
        wide.push_back(L'\0');
    return wide;
}

} // namespace

} // namespace quarn::narrowio::win32

namespace nio = quarn::narrowio;
namespace w = quarn::narrowio::win32;

extern "C" {

DWORD quarn_GetEnvironmentVariableA(const char* name, char* buffer, DWORD size)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_name wide(name);
        const w::wide_result value([&](wchar_t* array, DWORD units) {
            return ::GetEnvironmentVariableW(wide.get(), array, units);
        });
        if (value.get() == nullptr && buffer != nullptr && size != 0)
            buffer[0] = '\0';
        return value.deliver(buffer, size);
    });
}

BOOL quarn_SetEnvironmentVariableA(const char* name, const char* value)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide(name);
        const w::wide_name wide_value(value);
        return ::SetEnvironmentVariableW(wide.get(), wide_value.get());
    });
}

DWORD quarn_ExpandEnvironmentStringsA(const char* text, char* buffer, DWORD size)
{
    return w::guarded(DWORD{0}, [&] {
        const w::wide_name wide(text);
        // The W function counts the terminator in every result: the text is
        // read as the others are, and the count given back in its manner.
        const w::wide_result expanded([&](wchar_t* array, DWORD units) {
            const DWORD needed = ::ExpandEnvironmentStringsW(wide.get(), array, units);
            return needed != 0 && needed <= units ? needed - 1 : needed;
        });
        DWORD result = 0;
        if (expanded.get() != nullptr)
            result = expanded.deliver(buffer, size);
        else if (wide.get() != nullptr && wide.get()[0] == L'\0')
            result = w::deliver(wide.get(), wide.get(), buffer, size);
        else
            return result;
        return result < size ? result + 1 : result;
    });
}

char* quarn_GetCommandLineA(void)
{
    return w::guarded(static_cast<char*>(nullptr), [] {
        static const w::process_text line(::GetCommandLineW());
        return line.get();
    });
}

void quarn_GetStartupInfoA(STARTUPINFOA* record)
{
    w::guarded(0, [&] {
        static const w::startup_record startup;
        *record = startup.get();
        return 0;
    });
}

BOOL quarn_CreateProcessA(const char* application, char* command_line,
                          SECURITY_ATTRIBUTES* process_security,
                          SECURITY_ATTRIBUTES* thread_security, BOOL inherit_handles, DWORD flags,
                          void* environment, const char* folder, STARTUPINFOA* startup,
                          PROCESS_INFORMATION* process)
{
    return w::guarded(FALSE, [&] {
        const w::wide_name wide_application(application);
        const w::wide_name wide_folder(folder);
        // CreateProcessW may write into its command line: a copy of its own.
        std::wstring wide_line =
            command_line == nullptr ? std::wstring() : nio::widen(command_line);
        std::wstring wide_block;
        if (environment != nullptr && (flags & CREATE_UNICODE_ENVIRONMENT) == 0) {
            wide_block = w::wide_environment(static_cast<const char*>(environment));
            environment = wide_block.data();
            flags |= CREATE_UNICODE_ENVIRONMENT;
        }
        STARTUPINFOEXW wide_startup{};
        w::wide_name desktop;
        w::wide_name title;
        w::wide_name reserved;
        if (startup != nullptr) {
            STARTUPINFOW& info = wide_startup.StartupInfo;
            const bool extended = (flags & EXTENDED_STARTUPINFO_PRESENT) != 0 &&
                                  startup->cb >= sizeof(STARTUPINFOEXA);
            info.cb = extended ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
            info.lpReserved = reserved.convert(startup->lpReserved);
            info.lpDesktop = desktop.convert(startup->lpDesktop);
            info.lpTitle = title.convert(startup->lpTitle);
            info.dwX = startup->dwX;
            info.dwY = startup->dwY;
            info.dwXSize = startup->dwXSize;
            info.dwYSize = startup->dwYSize;
            info.dwXCountChars = startup->dwXCountChars;
            info.dwYCountChars = startup->dwYCountChars;
            info.dwFillAttribute = startup->dwFillAttribute;
            info.dwFlags = startup->dwFlags;
            info.wShowWindow = startup->wShowWindow;
            info.cbReserved2 = startup->cbReserved2;
            info.lpReserved2 = startup->lpReserved2;
            info.hStdInput = startup->hStdInput;
            info.hStdOutput = startup->hStdOutput;
            info.hStdError = startup->hStdError;
            if (extended)
                wide_startup.lpAttributeList =
                    reinterpret_cast<STARTUPINFOEXA*>(startup)->lpAttributeList;
        }
        return ::CreateProcessW(
            wide_application.get(), command_line == nullptr ? nullptr : wide_line.data(),
            process_security, thread_security, inherit_handles, flags, environment,
            wide_folder.get(), startup == nullptr ? nullptr : &wide_startup.StartupInfo, process);
    });
}

HMODULE quarn_GetModuleHandleA(const char* name)
{
    return w::guarded(HMODULE{}, [&] {
        const w::wide_name wide(name);
        return ::GetModuleHandleW(wide.get());
    });
}

} // extern "C"
