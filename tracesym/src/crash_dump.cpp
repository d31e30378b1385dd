// Minidumps for the crash handler. Everything that could wait for a lock the
// crashed thread holds (the loader's, the environment's, the run-time's heap)
// is done when the dump is asked for: loading DbgHelp, finding the program's
// name, making the folder's path whole. At the crash the reporting thread
// only adds the time and numbers to the name and calls DbgHelp.
#include "crash_dump.hpp"

#include <quarn/tracesym.h>

#include <dbghelp.h>

#include <atomic>
#include <cstring>

namespace quarn::tracesym::detail {

namespace {

using write_dump_call = decltype(&MiniDumpWriteDump);

// The longest path that the system takes, in UTF-16 units.
constexpr DWORD path_capacity = 32768;
// What the crash adds to the name: "YYYYMMDD-HHMMSS-PROCESS-THREAD.dmp".
constexpr DWORD suffix_capacity = 48;

// How much longer than the text a faulting thread waits for a dump.
constexpr DWORD dump_wait_ms = 40000;

constexpr MINIDUMP_TYPE with_memory =
    static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithDataSegs | MiniDumpWithHandleData |
                               MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);

struct dump_settings {
    SRWLOCK lock = SRWLOCK_INIT;
    bool named_by_call = false;
    write_dump_call write_dump = nullptr;
    unsigned long long size_cap = 0;
    // The dump's path up to what the crash adds: the folder, a backslash,
    // the program's name and a dash; empty when no dump is asked for.
    DWORD prefix_size = 0;
    wchar_t prefix[path_capacity];
};

dump_settings settings;
std::atomic<bool> writing{false};
// Where a new prefix is made, under the settings' lock.
wchar_t composing[path_capacity];
wchar_t program_path[path_capacity];

// Under the settings' lock; DbgHelp stays loaded once it is.
write_dump_call load_dbghelp()
{
    if (settings.write_dump == nullptr) {
        const HMODULE dll = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dll != nullptr)
            settings.write_dump = reinterpret_cast<write_dump_call>(
                reinterpret_cast<void*>(GetProcAddress(dll, "MiniDumpWriteDump")));
    }
    return settings.write_dump;
}

// Into `composing`: the whole path of `folder` with the program's name and a
// dash after it; its length, or 0 when it would not leave room for the rest.
DWORD compose_prefix(const wchar_t* folder)
{
    DWORD size = GetFullPathNameW(folder, path_capacity, composing, nullptr);
    if (size == 0 || size >= path_capacity)
        return 0;
    const DWORD program_size = GetModuleFileNameW(nullptr, program_path, path_capacity);
    if (program_size == 0 || program_size >= path_capacity)
        return 0;
    const wchar_t* name = program_path;
    const wchar_t* extension = program_path + program_size;
    for (const wchar_t* at = program_path; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
        else if (*at == L'.')
            extension = at;
    }
    if (extension < name)
        extension = program_path + program_size;
    const DWORD name_size = static_cast<DWORD>(extension - name);
    const bool separated = composing[size - 1] == L'\\' || composing[size - 1] == L'/';
    if (size + 1 + name_size + 1 + suffix_capacity >= path_capacity)
        return 0;
    if (!separated)
        composing[size++] = L'\\';
    std::memcpy(composing + size, name, name_size * sizeof(wchar_t));
    size += name_size;
    composing[size++] = L'-';
    composing[size] = L'\0';
    return size;
}

// Names the folder, or none for a null or empty one; false, changing
// nothing, when the path or DbgHelp is not to be had. The environment's
// folder gives way to one that a call named.
bool name_folder(const wchar_t* folder, unsigned long long size_cap, bool by_call)
{
    const bool wanted = folder != nullptr && folder[0] != L'\0';
    AcquireSRWLockExclusive(&settings.lock);
    bool taken = true;
    if (by_call || !settings.named_by_call) {
        const DWORD size = wanted && load_dbghelp() != nullptr ? compose_prefix(folder) : 0;
        taken = !wanted || size != 0;
        if (taken) {
            std::memcpy(settings.prefix, composing, size * sizeof(wchar_t));
            settings.prefix_size = size;
            settings.size_cap = size_cap;
            settings.named_by_call = by_call;
        }
    }
    ReleaseSRWLockExclusive(&settings.lock);
    return taken;
}

void add_number(wchar_t* path, DWORD& size, unsigned long value, int digits)
{
    wchar_t reversed[16];
    int count = 0;
    do {
        reversed[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 || count < digits);
    while (count > 0)
        path[size++] = reversed[--count];
}

// Leaves out the threads' stacks and the code around their instructions.
BOOL CALLBACK without_stacks(void*, const PMINIDUMP_CALLBACK_INPUT input,
                             PMINIDUMP_CALLBACK_OUTPUT output)
{
    if (input->CallbackType == IncludeThreadCallback || input->CallbackType == ThreadCallback ||
        input->CallbackType == ThreadExCallback)
        output->ThreadWriteFlags &= ~(ThreadWriteStack | ThreadWriteInstructionWindow);
    return TRUE;
}

MINIDUMP_CALLBACK_INFORMATION leave_out_stacks{without_stacks, nullptr};

// Writes a dump of `kind` over what `file` held; the system's error, or 0
// once it is written, no larger than the cap.
DWORD write_kind(write_dump_call write_dump, HANDLE file, MINIDUMP_TYPE kind,
                 MINIDUMP_CALLBACK_INFORMATION* callback, MINIDUMP_EXCEPTION_INFORMATION& exception,
                 unsigned long long size_cap, bool& too_large)
{
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return GetLastError();
    if (!write_dump(GetCurrentProcess(), GetCurrentProcessId(), file, kind, &exception, nullptr,
                    callback)) {
        const DWORD error = GetLastError();
        return error != 0 ? error : ERROR_WRITE_FAULT;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size))
        return GetLastError();
    too_large = size_cap != 0 && static_cast<unsigned long long>(size.QuadPart) > size_cap;
    return too_large ? ERROR_FILE_TOO_LARGE : 0;
}

// Names the dump, `path` holding the settings' prefix of `size` units, and
// writes it, falling back to the kind without memory.
void write_named_dump(text_sink& sink, wchar_t* path, DWORD size, write_dump_call write_dump,
                      unsigned long long size_cap, EXCEPTION_RECORD& record, CONTEXT& context,
                      DWORD thread)
{
    static char path_utf8[3 * path_capacity];
    static char line[sizeof path_utf8 + 256];
    SYSTEMTIME now;
    GetSystemTime(&now);
    add_number(path, size, now.wYear, 4);
    add_number(path, size, now.wMonth, 2);
    add_number(path, size, now.wDay, 2);
    path[size++] = L'-';
    add_number(path, size, now.wHour, 2);
    add_number(path, size, now.wMinute, 2);
    add_number(path, size, now.wSecond, 2);
    path[size++] = L'-';
    add_number(path, size, GetCurrentProcessId(), 1);
    path[size++] = L'-';
    add_number(path, size, thread, 1);
    std::memcpy(path + size, L".dmp", 5 * sizeof(wchar_t));
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, path_utf8, sizeof path_utf8, nullptr, nullptr) ==
        0)
        path_utf8[0] = '\0';

    fixed_text text(line, sizeof line);
    const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        text.add("no minidump: could not create ").add(path_utf8);
        write_trace(sink, nullptr, text.add(" (error 0x").add_hex(error).add(")").c_str(), nullptr,
                    0, {});
        return;
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    MINIDUMP_EXCEPTION_INFORMATION exception{thread, &pointers, FALSE};
    bool whole_too_large = false;
    const DWORD whole_error =
        write_kind(write_dump, file, with_memory, nullptr, exception, size_cap, whole_too_large);
    bool too_large = false;
    const DWORD error = whole_error == 0
                            ? 0
                            : write_kind(write_dump, file, MiniDumpNormal, &leave_out_stacks,
                                         exception, size_cap, too_large);
    CloseHandle(file);
    if (whole_error == 0) {
        text.add("minidump: ").add(path_utf8);
    } else if (error == 0) {
        text.add("minidump without memory: ").add(path_utf8);
        if (whole_too_large)
            text.add(" (with it, it would pass the cap of ").add_decimal(size_cap).add(" bytes)");
        else
            text.add(" (with it, it could not be written: error 0x").add_hex(whole_error).add(")");
    } else {
        DeleteFileW(path);
        if (too_large)
            text.add("no minidump: even without memory it would pass the cap of ")
                .add_decimal(size_cap)
                .add(" bytes");
        else
            text.add("no minidump: could not write ")
                .add(path_utf8)
                .add(" (error 0x")
                .add_hex(error)
                .add(")");
    }
    write_trace(sink, nullptr, text.c_str(), nullptr, 0, {});
}

} // namespace

void take_crash_dump_environment()
{
    static wchar_t folder[path_capacity];
    const DWORD size = GetEnvironmentVariableW(L"QUARN_CRASH_DUMP", folder, path_capacity);
    if (size != 0 && size < path_capacity)
        name_folder(folder, 0, false);
}

void write_crash_dump(text_sink& sink, EXCEPTION_RECORD& record, CONTEXT& context, DWORD thread)
{
    // Only the reporting thread comes here, one report at a time.
    static wchar_t path[path_capacity];
    AcquireSRWLockShared(&settings.lock);
    DWORD size = settings.prefix_size;
    const write_dump_call write_dump = settings.write_dump;
    const unsigned long long size_cap = settings.size_cap;
    std::memcpy(path, settings.prefix, size * sizeof(wchar_t));
    ReleaseSRWLockShared(&settings.lock);
    if (size == 0)
        return;
    writing = true;
    write_named_dump(sink, path, size, write_dump, size_cap, record, context, thread);
    writing = false;
}

void wait_for_crash_dump(HANDLE report_done)
{
    if (writing)
        WaitForSingleObject(report_done, dump_wait_ms);
}

} // namespace quarn::tracesym::detail

extern "C" int quarn_tracesym_set_crash_dump(const char* folder_utf8, unsigned long long size_cap)
{
    namespace detail = quarn::tracesym::detail;
    if (folder_utf8 == nullptr || folder_utf8[0] == '\0')
        return detail::name_folder(nullptr, size_cap, true) ? 1 : 0;
    static wchar_t folder[detail::path_capacity];
    static SRWLOCK converting = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&converting);
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder_utf8, -1, folder,
                                         detail::path_capacity);
    const bool taken = size != 0 && detail::name_folder(folder, size_cap, true);
    ReleaseSRWLockExclusive(&converting);
    return taken ? 1 : 0;
}
