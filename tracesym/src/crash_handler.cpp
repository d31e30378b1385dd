// Reports an exception that nothing handles. The report is made on a thread
// of its own, started when the handler is installed: the faulting thread may
// have no stack left, or hold a lock that resolving needs (the run-time's
// heap, the loader's, the resolver's own), so it waits for the report only so
// long and then lets the exception go on to its default handling. That thread
// must never keep the process alive: it watches the program's threads and
// ends the process once none is left, as the last one's end would have.
#include "crash_dump.hpp"
#include "stack_walk.hpp"
#include "throw_codes.hpp"
#include "trace_print.hpp"

#include <quarn/tracesym.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace detail = quarn::tracesym::detail;

namespace {

constexpr DWORD report_wait_ms = 20000;
// How long a report waits for the program's output to be delivered: a thread
// that crashed may hold a stream's lock for good. The delivering thread is
// waited for while it runs and for a second after it last did: one that
// waits on such a lock stops running, while on a loaded machine one that is
// only slow goes on getting time. The limit holds either way.
constexpr DWORD deliver_slice_ms = 250;
constexpr int deliver_idle_slices = 4;
constexpr DWORD deliver_limit_ms = 15000;
using quarn::shared::gnu_throw_code;
using quarn::shared::msvc_throw_code;
constexpr int max_frames = 256;

struct crash_report {
    EXCEPTION_RECORD record;
    CONTEXT context;
    // The faulting thread's stack.
    quarn::shared::stack_range stack;
    DWORD thread;
    void* addresses[max_frames];
};

// A thread that crashes while another's report is made: named at the end of
// that report.
struct other_crash {
    std::atomic<bool> ready{false};
    DWORD thread = 0;
    EXCEPTION_RECORD record{};
};
constexpr int other_crash_capacity = 8;

crash_report report;
// The texts of the frames reported, which the reporting thread cannot take
// from the run-time's heap: a crashed thread may hold its lock, or have
// damaged it. Each frame of a chain has a sixteenth of it: a name is cut
// after 11 KiB, a file name after 4 KiB, a module's after 1 KiB.
char report_texts[detail::chain_capacity * 16 * 1024];
detail::chain_texts report_chain_texts(report_texts, sizeof report_texts);
HANDLE report_ready = nullptr;
HANDLE report_done = nullptr;
// Held by the thread whose crash is being reported.
HANDLE report_lock = nullptr;
std::atomic<DWORD> report_owner{0};
other_crash other_crashes[other_crash_capacity];
std::atomic<int> other_crash_count{0};
// The thread the reporting thread watches first: the one that installed it.
HANDLE installing_thread = nullptr;
std::atomic<DWORD> reporter_id{0};
std::atomic<DWORD> deliverer_id{0};
HANDLE deliverer = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
std::atomic<bool> overflow_reported{false};

// The options a report is made with, copied from the program's: its lists
// and base folder in room of their own, since what the program gave may be
// gone by the crash.
constexpr int crash_list_capacity = 64;
struct crash_options {
    quarn_trace_options options{};
    const char* hidden_modules[crash_list_capacity + 1] = {};
    const char* hidden_functions[crash_list_capacity + 1] = {};
    char texts[4096] = {};
};
crash_options report_options;
// Held shared by a report, exclusively by a call that changes the options.
SRWLOCK report_options_lock = SRWLOCK_INIT;
// QUARN_BACKTRACE, as the installing call found it.
std::atomic<detail::shown_frames> environment_frames{detail::shown_frames::trimmed};
// The threads that ended lately through an exit of their own, not ended by
// the system; enough for the moment between one's end and the watch's look.
constexpr unsigned orderly_capacity = 64;
std::atomic<DWORD> orderly_ends[orderly_capacity];
std::atomic<unsigned> orderly_count{0};

const char* exception_name(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "array bounds exceeded";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION:
        return "invalid floating-point operation";
    case EXCEPTION_FLT_OVERFLOW:
        return "floating-point overflow";
    case EXCEPTION_FLT_UNDERFLOW:
        return "floating-point underflow";
    case EXCEPTION_FLT_INEXACT_RESULT:
        return "inexact floating-point result";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
        return "denormal floating-point operand";
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point stack check";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        return "continued a noncontinuable exception";
    case EXCEPTION_INVALID_DISPOSITION:
        return "invalid disposition";
    case EXCEPTION_GUARD_PAGE:
        return "guard page hit";
    case EXCEPTION_INVALID_HANDLE:
        return "invalid handle";
    case 0xC0000374:
        return "heap corruption";
    case msvc_throw_code:
        return "C++ exception (MSVC ABI)";
    case gnu_throw_code:
        return "C++ exception (g++)";
    default:
        return nullptr;
    }
}

// The return addresses above the faulting frame.
int walk_stack(CONTEXT context, const quarn::shared::stack_range& stack, void** addresses,
               int capacity)
{
    int count = 0;
    quarn::shared::walk_stack(context, stack, [&](DWORD64 address) {
        addresses[count++] = reinterpret_cast<void*>(address);
        return count < capacity;
    });
    return count;
}

void write_heading(detail::fixed_text& text, const EXCEPTION_RECORD& record)
{
    const DWORD code = record.ExceptionCode;
    text.add("0x").add_hex(code);
    if (const char* name = exception_name(code))
        text.add(" (").add(name).add(")");
    if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        text.add(kind == 1   ? ", writing 0x"
                 : kind == 8 ? ", executing 0x"
                             : ", reading 0x")
            .add_hex(record.ExceptionInformation[1]);
    }
    // The address as it is: finding its module could wait for the lock of
    // the faulting thread, and the first frame names it.
    text.add(" at 0x").add_hex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
}

DWORD WINAPI deliver_main(void*)
{
    detail::deliver_program_output();
    // Its number may go to a thread of the program once it has ended.
    DWORD self = GetCurrentThreadId();
    deliverer_id.compare_exchange_strong(self, 0);
    return 0;
}

// The time a thread has run, in 100 ns units.
std::uint64_t run_time(HANDLE thread)
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user))
        return 0;
    const auto value = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return value(kernel) + value(user);
}

// Waits for the delivering thread until it ends, or until it has not run for
// deliver_idle_slices slices, or until the limit.
void wait_for_delivery(HANDLE thread)
{
    std::uint64_t last = 0;
    int idle = 0;
    for (DWORD waited = 0; waited < deliver_limit_ms; waited += deliver_slice_ms) {
        if (WaitForSingleObject(thread, deliver_slice_ms) != WAIT_TIMEOUT)
            return;
        const std::uint64_t now = run_time(thread);
        idle = now != last ? 0 : idle + 1;
        last = now;
        if (idle >= deliver_idle_slices)
            return;
    }
}

// The program's output goes out before the report, from a thread of its own
// waited for so long: the faulting thread may hold a stream's lock, which
// msvcrt offers no way to try. One that never came back is not started again.
void deliver_before_report()
{
    if (deliverer != nullptr) {
        if (WaitForSingleObject(deliverer, 0) != WAIT_OBJECT_0)
            return;
        CloseHandle(deliverer);
        deliverer = nullptr;
    }
    DWORD id = 0;
    deliverer = CreateThread(nullptr, 0, deliver_main, nullptr, CREATE_SUSPENDED, &id);
    if (deliverer == nullptr)
        return;
    deliverer_id = id;
    ResumeThread(deliverer);
    wait_for_delivery(deliverer);
}

// The threads that crashed while the report was made, each with its first
// frame; those that crash later go unnamed.
void write_other_crashes(detail::text_sink& sink, const detail::trace_layout& options)
{
    const int count = other_crash_count.exchange(other_crash_capacity + 1);
    for (int i = 0; i < count && i < other_crash_capacity; ++i) {
        char heading[256];
        detail::fixed_text text(heading, sizeof heading);
        const other_crash& other = other_crashes[i];
        if (!other.ready) {
            detail::write_trace(sink, "another thread crashed too", nullptr, nullptr, 0, {});
            continue;
        }
        text.add("thread ").add_decimal(other.thread).add(" crashed too: ");
        write_heading(text, other.record);
        const void* const address = other.record.ExceptionAddress;
        detail::trace_layout layout = options;
        layout.fault_first = true;
        detail::write_trace(sink, text.c_str(), nullptr, &address, 1, layout);
    }
    if (count > other_crash_capacity) {
        char line[64];
        detail::write_trace(sink,
                            detail::fixed_text(line, sizeof line)
                                .add("and ")
                                .add_decimal(static_cast<unsigned>(count - other_crash_capacity))
                                .add(" more threads crashed too")
                                .c_str(),
                            nullptr, nullptr, 0, {});
    }
}

void write_report()
{
    deliver_before_report();
    const EXCEPTION_RECORD& record = report.record;
    const DWORD code = record.ExceptionCode;
    char heading[256];
    detail::fixed_text text(heading, sizeof heading);
    text.add("unhandled exception ");
    write_heading(text, record);

    const int count = walk_stack(report.context, report.stack, report.addresses, max_frames);
    // A program that crashed while changing the options is reported with
    // the defaults.
    detail::trace_layout layout;
    detail::colouring colours = detail::colouring::automatic;
    const bool taken = TryAcquireSRWLockShared(&report_options_lock) != 0;
    detail::read_options(taken ? &report_options.options : nullptr, environment_frames, layout,
                         colours);
    layout.texts = &report_chain_texts;
    // Reading source files needs the heap, which the report does without.
    layout.source_lines = 0;
    detail::handle_sink sink(GetStdHandle(STD_ERROR_HANDLE), true, colours);
    // A C++ throw that nothing catches is raised by its run-time: its trace
    // starts where it was thrown, as a handled one's does.
    layout.fault_first = code != msvc_throw_code && code != gnu_throw_code;
    detail::write_trace(sink, text.c_str(), nullptr, report.addresses, count, layout);
    write_other_crashes(sink, layout);
    if (taken)
        ReleaseSRWLockShared(&report_options_lock);
    detail::write_crash_dump(sink, report.record, report.context, report.thread);
    sink.finish();
}

// Copies a list into the room that `at` points into; false when it does not
// fit.
bool copy_list(const char* const* list, const char* (&into)[crash_list_capacity + 1], char*& at,
               const char* end)
{
    int count = 0;
    for (; list != nullptr && *list != nullptr; ++list) {
        const std::size_t length = std::strlen(*list) + 1;
        if (count == crash_list_capacity || length > static_cast<std::size_t>(end - at))
            return false;
        std::memcpy(at, *list, length);
        into[count++] = at;
        at += length;
    }
    into[count] = nullptr;
    return true;
}

// The first thread of the process that is not one of this file's, opened so
// that its end can be waited for; false with none. Under Wine a snapshot
// lists the oldest thread first, which usually lives longest.
bool open_other_thread(HANDLE& thread, DWORD& id, bool& none_left)
{
    none_left = false;
    const DWORD process = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    bool others = false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !found;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == reporter_id ||
            entry.th32ThreadID == deliverer_id)
            continue;
        others = true;
        thread =
            OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        found = thread != nullptr;
        id = entry.th32ThreadID;
    }
    CloseHandle(snapshot);
    none_left = !others;
    return found;
}

bool ended_orderly(DWORD thread)
{
    for (const std::atomic<DWORD>& ended : orderly_ends) {
        if (ended == thread)
            return true;
    }
    return false;
}

// No thread of the program is left. One that ended through ExitThread would
// have ended the process the same way, with its exit code; one that the
// system ended alone (Wine does so after a stack overflow, and after a fault
// whose stack pointer leaves no room to report it) leaves it to be ended at
// once, with the code of a stack overflow.
[[noreturn]] void end_process(DWORD exit_code, bool crashed)
{
    if (crashed)
        TerminateProcess(GetCurrentProcess(), exit_code);
    ExitProcess(exit_code);
}

// The reporting thread: makes each report asked for, and watches one of the
// program's threads at a time, so that when the last of them ends the
// process ends too, as it would without this thread.
DWORD WINAPI reporter_main(void*)
{
    HANDLE watched = installing_thread;
    DWORD watched_id = GetThreadId(watched);
    DWORD overflowed_thread = 0;
    DWORD exit_code = 0;
    bool crashed = false;
    for (;;) {
        const HANDLE events[] = {report_ready, watched};
        const DWORD woke =
            WaitForMultipleObjects(watched != nullptr ? 2 : 1, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            write_report();
            if (report.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW)
                overflowed_thread = report.thread;
            SetEvent(report_done);
            if (watched != nullptr)
                continue;
        } else if (woke == WAIT_OBJECT_0 + 1) {
            crashed = watched_id == overflowed_thread || !ended_orderly(watched_id);
            if (crashed)
                exit_code = EXCEPTION_STACK_OVERFLOW;
            else if (!GetExitCodeThread(watched, &exit_code))
                exit_code = 0;
        } else {
            return 0;
        }
        if (watched != nullptr)
            CloseHandle(watched);
        watched = nullptr;
        bool none_left = false;
        if (!open_other_thread(watched, watched_id, none_left) && none_left)
            end_process(exit_code, crashed);
    }
}

// Taken by a thread that crashes while another's report is made: it is named
// in that report, and waits for it before it goes on to end the process.
void note_other_crash(const EXCEPTION_RECORD& record)
{
    const int slot = other_crash_count.fetch_add(1);
    if (slot < other_crash_capacity) {
        other_crashes[slot].thread = GetCurrentThreadId();
        other_crashes[slot].record = record;
        other_crashes[slot].ready = true;
    }
    if (WaitForSingleObject(report_lock, report_wait_ms) != WAIT_TIMEOUT)
        ReleaseMutex(report_lock);
}

void report_exception(const EXCEPTION_POINTERS& exception)
{
    const DWORD self = GetCurrentThreadId();
    if (self == reporter_id || self == report_owner)
        return;
    // A crash while delivering the program's output ends that alone; the
    // report goes on without it.
    if (self == deliverer_id)
        ExitThread(0);
    const DWORD taken = WaitForSingleObject(report_lock, 0);
    if (taken == WAIT_TIMEOUT) {
        note_other_crash(*exception.ExceptionRecord);
        return;
    }
    if (taken == WAIT_FAILED)
        return;
    report_owner = self;
    report.record = *exception.ExceptionRecord;
    report.context = *exception.ContextRecord;
    report.stack = quarn::shared::current_stack();
    report.thread = self;
    SetEvent(report_ready);
    WaitForSingleObject(report_done, report_wait_ms);
    detail::wait_for_crash_dump(report_done);
    // The list starts empty for the next report; a thread that crashes from
    // here on is named there, if there is one.
    for (other_crash& other : other_crashes)
        other.ready = false;
    other_crash_count = 0;
    report_owner = 0;
    ReleaseMutex(report_lock);
}

LONG WINAPI unhandled_filter(EXCEPTION_POINTERS* exception)
{
    // A filter installed before, such as the MinGW run-time's, which passes
    // g++ throws back to the thrower and calls signal() handlers, goes first:
    // an exception it takes is handled.
    const LONG action =
        previous_filter != nullptr ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
    if (action != EXCEPTION_CONTINUE_SEARCH)
        return action;
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW ||
        !overflow_reported.exchange(true))
        report_exception(*exception);
    return action;
}

// Wine never calls the unhandled-exception filter for a stack overflow, so
// that one is taken as soon as it is raised.
LONG WINAPI overflow_handler(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW &&
        !overflow_reported.exchange(true))
        report_exception(*exception);
    return EXCEPTION_CONTINUE_SEARCH;
}

BOOL CALLBACK install(PINIT_ONCE, void*, void**)
{
    // The reporting thread runs this module's code until the process ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&install), &self))
        return FALSE;
    report_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    report_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    report_lock = CreateMutexW(nullptr, FALSE, nullptr);
    if (report_ready == nullptr || report_done == nullptr || report_lock == nullptr)
        return FALSE;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &installing_thread, SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE,
                         0))
        return FALSE;
    detail::take_crash_dump_environment();
    environment_frames = detail::frames_from_environment();
    DWORD id = 0;
    HANDLE reporter = CreateThread(nullptr, 0, reporter_main, nullptr, CREATE_SUSPENDED, &id);
    if (reporter == nullptr)
        return FALSE;
    reporter_id = id;
    ResumeThread(reporter);
    CloseHandle(reporter);
    if (AddVectoredExceptionHandler(1, overflow_handler) == nullptr)
        return FALSE;
    previous_filter = SetUnhandledExceptionFilter(unhandled_filter);
    return TRUE;
}

} // namespace

// Threads that end through ExitThread, or by returning, pass here; one that
// the system ends alone does not.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_THREAD_DETACH && reporter_id != 0)
        orderly_ends[orderly_count.fetch_add(1) % orderly_capacity] = GetCurrentThreadId();
    return TRUE;
}

extern "C" int quarn_tracesym_install_crash_handler(void)
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    return InitOnceExecuteOnce(&once, install, nullptr, nullptr) ? 1 : 0;
}

extern "C" int quarn_tracesym_set_crash_trace_options(const quarn_trace_options* options)
{
    if (options != nullptr &&
        (options->size < detail::first_options_size || options->keep_frame != nullptr))
        return 0;
    crash_options copy;
    char* at = copy.texts;
    const char* const end = copy.texts + sizeof copy.texts;
    if (options != nullptr) {
        std::memcpy(&copy.options, options,
                    options->size < sizeof copy.options ? options->size : sizeof copy.options);
        copy.options.size = sizeof copy.options;
        if (!copy_list(options->hidden_modules, copy.hidden_modules, at, end) ||
            !copy_list(options->hidden_functions, copy.hidden_functions, at, end))
            return 0;
        copy.options.hidden_modules = copy.hidden_modules;
        copy.options.hidden_functions = copy.hidden_functions;
        if (options->path_base != nullptr) {
            const std::size_t length = std::strlen(options->path_base) + 1;
            if (length > static_cast<std::size_t>(end - at))
                return 0;
            std::memcpy(at, options->path_base, length);
            copy.options.path_base = at;
        }
    } else {
        copy.options.size = sizeof copy.options;
    }
    AcquireSRWLockExclusive(&report_options_lock);
    report_options = copy;
    // The copy's pointers lead into its own room, which has moved.
    const auto moved = [](const char* pointer, const crash_options& from,
                          const crash_options& to) -> const char* {
        return pointer == nullptr ? nullptr : to.texts + (pointer - from.texts);
    };
    for (int i = 0; i <= crash_list_capacity; ++i) {
        report_options.hidden_modules[i] = moved(copy.hidden_modules[i], copy, report_options);
        report_options.hidden_functions[i] = moved(copy.hidden_functions[i], copy, report_options);
    }
    report_options.options.hidden_modules = report_options.hidden_modules;
    report_options.options.hidden_functions = report_options.hidden_functions;
    report_options.options.path_base = moved(copy.options.path_base, copy, report_options);
    ReleaseSRWLockExclusive(&report_options_lock);
    return 1;
}
