// Real MSVC-ABI throws and catches against the library, through its C
// header. Built by clang for the MSVC target without any C or C++ library
// headers, so the few system functions it needs are declared here.
#include "msvc_test.hpp"

// Laid out as the system's EXCEPTION_RECORD, since the test reads records that the system filled.
// A long has 32 bits on this target, so next starts at byte 8 and parameters, after four bytes of
// padding, at byte 32.
struct exception_record {
    unsigned long code;
    unsigned long flags;
    exception_record* next;
    void* address;
    unsigned long parameter_count;
    unsigned long long parameters[15];
};

// Holds offsets from the module's base, not addresses, so function_start has to add the base it
// gets along with the entry.
struct runtime_function {
    unsigned long begin;
    unsigned long end;
    unsigned long unwind_info;
};

// PROCESS_HEAP_ENTRY, up to the flags that tell a busy block.
struct heap_entry {
    void* data;
    unsigned long size;
    unsigned char overhead;
    unsigned char region;
    unsigned short flags;
    unsigned char rest[24];
};
constexpr unsigned short heap_entry_busy = 0x4;

extern "C" __declspec(dllimport) void __stdcall RaiseException(
    unsigned long code, unsigned long flags, unsigned long count,
    const unsigned long long* parameters);
extern "C" __declspec(dllimport) runtime_function* __stdcall RtlLookupFunctionEntry(
    unsigned long long address, unsigned long long* image_base, void* history);
extern "C" __declspec(dllimport) exception_record** __cdecl __current_exception();
extern "C" __declspec(dllimport) void* __stdcall GetProcessHeap();
extern "C" __declspec(dllimport) int __stdcall HeapLock(void* heap);
extern "C" __declspec(dllimport) int __stdcall HeapUnlock(void* heap);
extern "C" __declspec(dllimport) int __stdcall HeapWalk(void* heap, heap_entry* entry);

// Whether a block of the process heap is allocated, by walking the heap.
bool is_allocated(const void* block)
{
    void* const heap = GetProcessHeap();
    heap_entry entry = {};
    bool found = false;
    HeapLock(heap);
    while (!found && HeapWalk(heap, &entry))
        found = (entry.flags & heap_entry_busy) != 0 && entry.data == block;
    HeapUnlock(heap);
    return found;
}

#include "throw_scenarios.hpp"

namespace {

unsigned long long function_start(unsigned long long address)
{
    unsigned long long image_base = 0;
    const runtime_function* const function = RtlLookupFunctionEntry(address, &image_base, nullptr);
    return function == nullptr ? 0 : image_base + function->begin;
}

__declspec(noinline) void call_thrower(int id)
{
    throw error{id};
}

// The dump leads into the function that threw.
bool leads_through_the_thrower(const void* dump)
{
    if (dump == nullptr)
        return false;
    const unsigned long long thrower =
        function_start(reinterpret_cast<unsigned long long>(&call_thrower));
    for (const unsigned long long* slot = slots(dump); *slot != 0; ++slot)
        if (function_start(*slot - 1) == thrower)
            return true;
    return false;
}

// Raises the handled record once more, as the MSVC run-time's
// std::rethrow_exception does: the very object being handled is thrown.
void throwing_the_handled_object_records_nothing()
{
    try {
        call_thrower(1);
    } catch (const error& handled) {
        const void* const dump = query();
        const exception_record* const record = *__current_exception();
        CHECK(record != nullptr);
        try {
            RaiseException(record->code, record->flags, record->parameter_count,
                           record->parameters);
        } catch (const error& again) {
            CHECK(&again == &handled);
            CHECK(query() == dump);
            CHECK(leads_through_the_thrower(dump));
        }
    }
}

} // namespace

int main()
{
    records_as_the_handled_exceptions_nest();
    a_rethrow_caught_further_out_keeps_the_first_dump();
    throwing_the_handled_object_records_nothing();
    an_exception_keeps_its_dump_past_a_destructor_that_throws_and_catches();
    the_switch_turns_recording_off_and_on();
    an_unrecorded_throw_is_never_answered_with_an_earlier_dump();
    printf("%s: %d failed checks\n", failures == 0 ? "PASSED" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
