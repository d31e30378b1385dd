#include "throw_hook.hpp"

#include "frame_capture.hpp"
#include "thread_stores.hpp"
#include "throw_origins.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

namespace quarn::stacktrace::impl {
namespace {

// The system calls a vectored handler after it has left the lock that
// guards its list of handlers, and removing a handler does not wait for the
// calls already under way. So what the system calls is not the hook but a
// gate: a few instructions in memory of its own that is never freed, which
// count the threads inside and call the hook through a pointer that the
// removal clears before it waits for the count to drop to zero. A thread the
// system hands an exception to after that finds a null pointer and lets the
// exception go on. The first load of the library in a process makes the
// gate, and each later load takes it over (gate_registry), so that a program
// that loads and frees the library over and over keeps one gate.
//
// The gate also keeps its caller's registers for the hook. Wine's stack walk
// finds each frame's module by reading the loader's list of modules without
// the loader's lock, and a module unloaded meanwhile by another thread can
// make it read freed links and fault. Walking out from the gate's caller
// looks up only the system's frames and those of the throw, which the
// system's own dispatch of the exception looks up anyway; walking from the
// hook would look up the library's frames, past every module loaded before
// it, and the gate's, which lies in no module and so makes the walk read the
// whole list.
struct gate_state {
    std::atomic<std::uint64_t> callers;
    std::atomic<LONG (*)(EXCEPTION_POINTERS*, const caller_registers&)> hook;
};
static_assert(offsetof(gate_state, hook) == 8);
static_assert(offsetof(caller_registers, return_address) == 80);

// The gate's code, with its state's address written into both moves. The
// hook's second argument is the registers kept at [rsp + 40]; the return
// address lies 80 bytes above them. With a null hook, rax is 0:
// EXCEPTION_CONTINUE_SEARCH.
constexpr unsigned char gate_code[] = {
    0x48, 0x83, 0xEC, 0x78,                      // sub rsp, 120
    0x48, 0x89, 0x5C, 0x24, 0x28,                // mov [rsp + 40], rbx
    0x48, 0x89, 0x6C, 0x24, 0x30,                // mov [rsp + 48], rbp
    0x48, 0x89, 0x74, 0x24, 0x38,                // mov [rsp + 56], rsi
    0x48, 0x89, 0x7C, 0x24, 0x40,                // mov [rsp + 64], rdi
    0x4C, 0x89, 0x64, 0x24, 0x48,                // mov [rsp + 72], r12
    0x4C, 0x89, 0x6C, 0x24, 0x50,                // mov [rsp + 80], r13
    0x4C, 0x89, 0x74, 0x24, 0x58,                // mov [rsp + 88], r14
    0x4C, 0x89, 0x7C, 0x24, 0x60,                // mov [rsp + 96], r15
    0x48, 0x8D, 0x54, 0x24, 0x28,                // lea rdx, [rsp + 40]
    0x49, 0xBA, 0,    0,    0,    0, 0, 0, 0, 0, // mov r10, state
    0xF0, 0x49, 0xFF, 0x02,                      // lock inc qword [r10]
    0x49, 0x8B, 0x42, 0x08,                      // mov rax, [r10 + 8]
    0x48, 0x85, 0xC0,                            // test rax, rax
    0x74, 0x02,                                  // jz over the call
    0xFF, 0xD0,                                  // call rax
    0x49, 0xBA, 0,    0,    0,    0, 0, 0, 0, 0, // mov r10, state
    0xF0, 0x49, 0xFF, 0x0A,                      // lock dec qword [r10]
    0x48, 0x83, 0xC4, 0x78,                      // add rsp, 120
    0xC3,                                        // ret
};
constexpr std::size_t gate_state_operands[] = {51, 76};
constexpr std::uint32_t gate_prolog_size = 4;
constexpr std::uint32_t gate_frame_size = 120;

// The gate's frame described to the system's unwinder, so that the hook's
// stack walk goes on through it: one UWOP_ALLOC_SMALL of the prolog.
constexpr unsigned char unwind_op_alloc_small = 2;
constexpr unsigned char gate_unwind_info[] = {
    1,                // version 1, no flags
    gate_prolog_size, // size of the prolog
    1,                // one unwind code
    0,                // no frame register
    gate_prolog_size, // the code's offset: the end of sub rsp, 120
    unwind_op_alloc_small | ((gate_frame_size - 8) / 8) << 4,
    0,
    0, // the codes are padded to an even count
};

// The gate's memory: its code, unwind data and function table on a page
// that becomes read-only, and its state on the page after.
struct gate_page {
    unsigned char code[128];
    unsigned char unwind_info[8];
    RUNTIME_FUNCTION function;
};
static_assert(sizeof(gate_code) <= sizeof(gate_page::code));

constexpr SIZE_T page_size = 4096;

gate_state* current_gate = nullptr;
PVOID throw_hook_handle = nullptr;

// The gate's code as it is in `memory`.
void write_gate_code(unsigned char* code, const unsigned char* memory)
{
    const void* const state = memory + page_size;
    std::memcpy(code, gate_code, sizeof(gate_code));
    for (const std::size_t operand : gate_state_operands)
        std::memcpy(code + operand, &state, sizeof(state));
}

// Null when the memory cannot be had.
unsigned char* new_gate()
{
    auto* const memory = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 2 * page_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr)
        return nullptr;
    auto* const page = new (memory) gate_page{};
    new (memory + page_size) gate_state{};
    write_gate_code(page->code, memory);
    std::memcpy(page->unwind_info, gate_unwind_info, sizeof(gate_unwind_info));
    page->function = {0, sizeof(gate_code), static_cast<DWORD>(offsetof(gate_page, unwind_info))};
    DWORD old_protection = 0;
    if (!VirtualProtect(memory, page_size, PAGE_EXECUTE_READ, &old_protection) ||
        !RtlAddFunctionTable(&page->function, 1, reinterpret_cast<DWORD64>(memory)))
        return nullptr;
    FlushInstructionCache(GetCurrentProcess(), memory, page_size);
    return memory;
}

// Whether `memory` holds a gate of this library, as new_gate leaves it: the
// address comes from a named object, which any program of the session could
// have made.
bool is_gate(const unsigned char* memory)
{
    MEMORY_BASIC_INFORMATION code{}, state{};
    if (VirtualQuery(memory, &code, sizeof code) != sizeof code ||
        VirtualQuery(memory + page_size, &state, sizeof state) != sizeof state)
        return false;
    if (code.BaseAddress != memory || code.AllocationBase != memory || code.Type != MEM_PRIVATE ||
        code.Protect != PAGE_EXECUTE_READ || code.RegionSize != page_size ||
        state.AllocationBase != memory || state.Protect != PAGE_READWRITE)
        return false;
    unsigned char expected[sizeof(gate_code)];
    write_gate_code(expected, memory);
    return std::memcmp(memory, expected, sizeof(expected)) == 0;
}

// Where each load finds the gate of the first: a section named after the
// process and the library that holds the gate's address. The load that made
// the gate keeps the section for the process; later loads close it again.
class gate_registry {
public:
    gate_registry()
    {
        wchar_t name[64];
        std::swprintf(name, sizeof name / sizeof name[0], L"Local\\quarn-throwsnap%ls-gate-%lu",
                      QUARN_THROWSNAP_DEBUG ? L"d" : L"", GetCurrentProcessId());
        section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(unsigned char*), name);
        if (section_ == nullptr)
            return;
        made_here_ = GetLastError() != ERROR_ALREADY_EXISTS;
        view_ = static_cast<unsigned char**>(
            MapViewOfFile(section_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(unsigned char*)));
    }
    gate_registry(const gate_registry&) = delete;
    gate_registry& operator=(const gate_registry&) = delete;
    ~gate_registry()
    {
        if (kept_)
            return;
        if (view_ != nullptr)
            UnmapViewOfFile(view_);
        if (section_ != nullptr)
            CloseHandle(section_);
    }

    // The gate an earlier load made, null when there is none.
    unsigned char* gate() const
    {
        unsigned char* const memory = view_ != nullptr && !made_here_ ? *view_ : nullptr;
        return memory != nullptr && is_gate(memory) ? memory : nullptr;
    }
    // Leaves the gate for later loads, and keeps the section open for them.
    void keep(unsigned char* memory)
    {
        if (view_ == nullptr || !made_here_)
            return;
        *view_ = memory;
        kept_ = true;
    }

private:
    HANDLE section_ = nullptr;
    unsigned char** view_ = nullptr;
    bool made_here_ = false;
    bool kept_ = false;
};

// Returns the address to register with the system, or null when the memory
// cannot be had; the library then runs without its hook.
PVECTORED_EXCEPTION_HANDLER make_gate()
{
    gate_registry registry;
    unsigned char* memory = registry.gate();
    // A copy of the library from another file may be loaded at the same
    // time and hold the gate.
    LONG (*unused)(EXCEPTION_POINTERS*, const caller_registers&) = nullptr;
    if (memory == nullptr ||
        !reinterpret_cast<gate_state*>(memory + page_size)
             ->hook.compare_exchange_strong(unused, throw_hook, std::memory_order_acq_rel)) {
        memory = new_gate();
        if (memory == nullptr)
            return nullptr;
        registry.keep(memory);
        reinterpret_cast<gate_state*>(memory + page_size)
            ->hook.store(throw_hook, std::memory_order_release);
    }
    current_gate = reinterpret_cast<gate_state*>(memory + page_size);
    return reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(memory);
}

// The walk starts in the system's dispatch, at the frame that called the
// gate. Release dumps leave out that frame and the one that called it;
// debug dumps keep the second, so that they hold one more leading address of
// the same throw.
constexpr std::uint64_t dispatch_frames_skipped = QUARN_THROWSNAP_DEBUG ? 1 : 2;

CONTEXT caller_context(const caller_registers& caller)
{
    CONTEXT frame{};
    frame.Rbx = caller.rbx;
    frame.Rbp = caller.rbp;
    frame.Rsi = caller.rsi;
    frame.Rdi = caller.rdi;
    frame.R12 = caller.r12;
    frame.R13 = caller.r13;
    frame.R14 = caller.r14;
    frame.R15 = caller.r15;
    frame.Rip = caller.return_address;
    frame.Rsp = reinterpret_cast<DWORD64>(&caller.return_address + 1);
    return frame;
}

void note_gnu_runtime(thread_trace_store& store, throw_abi abi)
{
    if (abi == throw_abi::gnu)
        store.gnu_in_use.libstdcxx = true;
    else if (abi == throw_abi::libcxx)
        store.gnu_in_use.libcxx = true;
}

// A throw that is not recorded takes the place of any object of the same
// address that an entry or a kept origin names; a throw of the handled
// object, or of a stored one that was caught before, is no new one.
void forget_unrecorded_throw(thread_trace_store& store, const EXCEPTION_RECORD& record)
{
    const throw_abi abi = cpp_throw_abi(record);
    if (abi == throw_abi::none)
        return;
    note_gnu_runtime(store, abi);
    const void* const thrown = thrown_object(record, abi);
    if (thrown == nullptr)
        return;
    const bool in_store = store.count != 0 && holds_object(store, thrown);
    const bool in_origins = abi != throw_abi::msvc && origin_kept(thrown);
    if ((!in_store && !in_origins) || stored_object_was_caught(record, abi) ||
        is_rethrow_or_current(thrown, find_handled_objects(store.gnu_in_use)))
        return;
    if (in_store)
        forget_object(store, thrown);
    if (in_origins)
        forget_origins_of(thrown);
}

} // namespace

LONG throw_hook(EXCEPTION_POINTERS* pointers, const caller_registers& caller)
{
    const last_error_keeper keeper;
    thread_trace_store* const store = current_store();
    if (store == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (!store->capture_stacktraces_at_throw) {
        if (store->count != 0 || origins_kept())
            forget_unrecorded_throw(*store, record);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const throw_abi abi = cpp_throw_abi(record);
    if (abi == throw_abi::none)
        return EXCEPTION_CONTINUE_SEARCH;
    note_gnu_runtime(*store, abi);

    const handled_objects handled = find_handled_objects(store->gnu_in_use);
    const void* const thrown = thrown_object(record, abi);
    CONTEXT frame = caller_context(caller);
    if (is_rethrow_or_current(thrown, handled)) {
        // The handled exception's entry keeps its first dump and gets one of
        // this throw beside it.
        const std::uint32_t index = current_entry_index(*store, handled);
        if (index < store->count)
            if (std::uint64_t* const dump = claim_rethrow_dump(*store, index))
                fill_frame_dump(frame, dump, frame_dump_bytes, dispatch_frames_skipped);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const std::uint32_t in_flight = exceptions_in_flight(store->gnu_in_use, abi);
    std::uint64_t* const dump = claim_entry(*store, thrown, handled, in_flight);
    if (dump == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    const void* const type = thrown_type(record, abi);
    if (!is_dependent_throw(record, abi)) {
        fill_frame_dump(frame, dump, frame_dump_bytes, dispatch_frames_skipped);
        if (abi != throw_abi::msvc)
            keep_origin(thrown, type, dump);
    } else if (stored_object_was_caught(record, abi) && copy_origin(thrown, type, dump)) {
        // A stored exception thrown once more answers with the dump of its
        // first throw, and this one is its rethrow.
        if (std::uint64_t* const rethrow = claim_rethrow_dump(*store, store->count - 1))
            fill_frame_dump(frame, rethrow, frame_dump_bytes, dispatch_frames_skipped);
    } else {
        fill_frame_dump(frame, dump, frame_dump_bytes, dispatch_frames_skipped);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_throw_hook()
{
    if (const PVECTORED_EXCEPTION_HANDLER gate = make_gate())
        throw_hook_handle = AddVectoredExceptionHandler(1, gate);
}

void remove_throw_hook(bool wait_for_callers)
{
    if (current_gate == nullptr)
        return;
    RemoveVectoredExceptionHandler(throw_hook_handle);
    current_gate->hook.store(nullptr, std::memory_order_seq_cst);
    if (wait_for_callers)
        while (current_gate->callers.load(std::memory_order_seq_cst) != 0)
            SwitchToThread();
    current_gate = nullptr;
    throw_hook_handle = nullptr;
}

} // namespace quarn::stacktrace::impl
