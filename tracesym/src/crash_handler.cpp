// Reports an exception that nothing handles. The report is made on a thread
// of its own, started when the handler is installed: the faulting thread may
// have no stack left, or hold a lock that resolving needs (the run-time's
// heap, the loader's, the resolver's own), so it waits for the report only so
// long and then lets the exception go on to its default handling.
#include "trace_print.hpp"

#include <quarn/tracesym.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdint>

namespace detail = quarn::tracesym::detail;

namespace {

constexpr DWORD report_wait_ms = 20000;
constexpr DWORD msvc_throw_code = 0xE06D7363;
constexpr DWORD gnu_throw_code = 0x20474343;
constexpr int max_frames = 256;

struct crash_report {
    EXCEPTION_RECORD record;
    CONTEXT context;
    // The faulting thread's stack ends here; its frames lie between the
    // faulting stack pointer and this.
    std::uintptr_t stack_base;
    DWORD thread;
    void* addresses[max_frames];
};

crash_report report;
HANDLE report_ready = nullptr;
HANDLE report_done = nullptr;
std::atomic<DWORD> reporter_id{0};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
std::atomic<bool> reporting{false};
std::atomic<bool> overflow_reported{false};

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

bool on_stack(std::uintptr_t address, std::uintptr_t low, std::uintptr_t high)
{
    return address >= low && address + 8 <= high && address % 8 == 0;
}

// Where the innermost frame has no unwind data (a call to an address with no
// code, a hand-written routine such as ___chkstk_ms) its return address is on
// top of the stack or just under the few registers such a routine saves: the
// first of those slots that holds an address in code with unwind data.
bool return_slot(std::uintptr_t stack, std::uintptr_t stack_base, DWORD64& slot)
{
    constexpr int slots_searched = 4;
    for (int i = 0; i < slots_searched; ++i) {
        const std::uintptr_t at = stack + 8 * static_cast<std::uintptr_t>(i);
        DWORD64 image_base = 0;
        if (on_stack(at, stack, stack_base) &&
            RtlLookupFunctionEntry(*reinterpret_cast<const DWORD64*>(at), &image_base, nullptr) !=
                nullptr) {
            slot = at;
            return true;
        }
    }
    return false;
}

// The return addresses above the faulting frame, from the unwind data of
// each function on the way; the walk stops where the stack no longer looks
// like one.
int walk_stack(CONTEXT context, std::uintptr_t stack_base, void** addresses, int capacity)
{
    int count = 0;
    addresses[count++] = reinterpret_cast<void*>(context.Rip);
    for (bool innermost = true; count < capacity; innermost = false) {
        const DWORD64 stack = context.Rsp;
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function != nullptr) {
            void* handler_data = nullptr;
            DWORD64 frame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context,
                             &handler_data, &frame, nullptr);
        } else if (innermost && return_slot(stack, stack_base, context.Rsp)) {
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            break;
        }
        if (context.Rip == 0 || context.Rsp <= stack || !on_stack(context.Rsp, stack, stack_base))
            break;
        addresses[count++] = reinterpret_cast<void*>(context.Rip);
    }
    return count;
}

void write_report()
{
    const EXCEPTION_RECORD& record = report.record;
    const DWORD code = record.ExceptionCode;
    char heading[256];
    detail::fixed_text text(heading, sizeof heading);
    text.add("unhandled exception 0x").add_hex(code);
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

    const int count = walk_stack(report.context, report.stack_base, report.addresses, max_frames);
    detail::handle_sink sink(GetStdHandle(STD_ERROR_HANDLE), true);
    // A C++ throw that nothing catches is raised by its run-time: its trace
    // starts where it was thrown, as a handled one's does.
    detail::trace_layout layout;
    layout.fault_first = code != msvc_throw_code && code != gnu_throw_code;
    detail::write_trace(sink, text.c_str(), nullptr, report.addresses, count, layout);
    sink.finish();
}

// Under Wine a thread that overflows its stack ends alone, and then the
// process ends once no thread is left. The reporting thread must not keep it
// alive: it waits for the other threads and then ends the process, with the
// code of a stack overflow when the faulting thread was the last (Windows'
// code; Wine's own is 1, or 0 once any thread of the process has ended), or
// with the exit code of the last thread.
void outlive_other_threads(DWORD faulting_thread)
{
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    DWORD exit_code = EXCEPTION_STACK_OVERFLOW;
    for (;;) {
        HANDLE threads[MAXIMUM_WAIT_OBJECTS];
        DWORD ids[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return;
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more && count < MAXIMUM_WAIT_OBJECTS;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
                continue;
            ids[count] = entry.th32ThreadID;
            threads[count] = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE,
                                        entry.th32ThreadID);
            count += threads[count] != nullptr;
        }
        CloseHandle(snapshot);
        if (count == 0)
            TerminateProcess(GetCurrentProcess(), exit_code);
        const DWORD ended = WaitForMultipleObjects(count, threads, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (ended < count) {
            exit_code = EXCEPTION_STACK_OVERFLOW;
            if (ids[ended] != faulting_thread)
                GetExitCodeThread(threads[ended], &exit_code);
        }
        for (DWORD i = 0; i < count; ++i)
            CloseHandle(threads[i]);
        if (ended >= count)
            return;
    }
}

// A reporting thread makes one report and ends, unless that was a stack
// overflow's.
DWORD WINAPI reporter_main(void*)
{
    if (WaitForSingleObject(report_ready, INFINITE) != WAIT_OBJECT_0)
        return 0;
    write_report();
    const bool overflow = report.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW;
    reporter_id = 0;
    SetEvent(report_done);
    if (overflow)
        outlive_other_threads(report.thread);
    return 0;
}

bool start_reporter()
{
    DWORD id = 0;
    HANDLE reporter = CreateThread(nullptr, 0, reporter_main, nullptr, CREATE_SUSPENDED, &id);
    if (reporter == nullptr)
        return false;
    reporter_id = id;
    ResumeThread(reporter);
    CloseHandle(reporter);
    return true;
}

void report_exception(const EXCEPTION_POINTERS& exception)
{
    // One report at a time: a second thread that faults meanwhile goes on to
    // the default handling, which ends the process anyway.
    if (GetCurrentThreadId() == reporter_id || reporting.exchange(true))
        return;
    // The thread started at installation takes the first report. Later ones
    // need a new thread, which a thread without stack cannot start.
    if (reporter_id == 0 && (exception.ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW ||
                             !start_reporter())) {
        reporting = false;
        return;
    }
    report.record = *exception.ExceptionRecord;
    report.context = *exception.ContextRecord;
    ULONG_PTR stack_low = 0;
    ULONG_PTR stack_high = 0;
    GetCurrentThreadStackLimits(&stack_low, &stack_high);
    report.stack_base = stack_high;
    report.thread = GetCurrentThreadId();
    SetEvent(report_ready);
    WaitForSingleObject(report_done, report_wait_ms);
    reporting = false;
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
    if (report_ready == nullptr || report_done == nullptr)
        return FALSE;
    if (!start_reporter())
        return FALSE;
    if (AddVectoredExceptionHandler(1, overflow_handler) == nullptr)
        return FALSE;
    previous_filter = SetUnhandledExceptionFilter(unhandled_filter);
    return TRUE;
}

} // namespace

extern "C" int quarn_tracesym_install_crash_handler(void)
{
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    return InitOnceExecuteOnce(&once, install, nullptr, nullptr) ? 1 : 0;
}
