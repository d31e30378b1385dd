// Real MSVC-ABI throws and catches against the library, through its C
// header. Built by clang for the MSVC target without any C or C++ library
// headers, so the few system functions it needs are declared here.
#include "msvc_test.hpp"

#include <quarn/throwsnap.h>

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

extern "C" __declspec(dllimport) void __stdcall RaiseException(
    unsigned long code, unsigned long flags, unsigned long count,
    const unsigned long long* parameters);
extern "C" __declspec(dllimport) runtime_function* __stdcall RtlLookupFunctionEntry(
    unsigned long long address, unsigned long long* image_base, void* history);
extern "C" __declspec(dllimport) exception_record** __cdecl __current_exception();

namespace {

struct error {
    int id;
};

const void* query()
{
    return quarn_stacktrace_impl_current_exception_stacktrace();
}

const unsigned long long* slots(const void* dump)
{
    return static_cast<const unsigned long long*>(dump);
}

unsigned long long function_start(unsigned long long address)
{
    unsigned long long image_base = 0;
    const runtime_function* const function = RtlLookupFunctionEntry(address, &image_base, nullptr);
    return function == nullptr ? 0 : image_base + function->begin;
}

// Kept out of line so that the throw has a function, and an unwind entry, of its own to be found
// in a dump.
__declspec(noinline) void throw_error(int id)
{
    throw error{id};
}

// A destructor that throws and catches while an exception passes through it,
// as a logger or a rollback does. It keeps the dump its own catch saw.
const void* cleanup_dump = nullptr;

struct cleanup {
    // The inner error has to be caught in here: one that left a destructor during unwinding would
    // end the program through std::terminate.
    ~cleanup()
    {
        try {
            throw error{-1};
        } catch (const error&) {
            cleanup_dump = query();
        }
    }
};

__declspec(noinline) void throw_error_past_a_cleanup(int id)
{
    const cleanup c;
    throw_error(id);
}

// The dump leads into the function that threw.
bool leads_through_the_thrower(const void* dump)
{
    if (dump == nullptr)
        return false;
    const unsigned long long thrower =
        function_start(reinterpret_cast<unsigned long long>(&throw_error));
    // A throw does not return, so the call that starts it may be the last instruction of
    // throw_error and its return address may lie in the next function. One byte back is inside the
    // call.
    for (const unsigned long long* slot = slots(dump); *slot != 0; ++slot)
        if (function_start(*slot - 1) == thrower)
            return true;
    return false;
}

bool same_addresses(const unsigned long long* copy, const void* dump)
{
    if (dump == nullptr)
        return false;
    for (int i = 0;; ++i) {
        // Comparing before testing for the end catches lists of different length: {p, 0} against
        // {p, q, 0} already differs at index 1.
        if (copy[i] != slots(dump)[i])
            return false;
        if (copy[i] == 0)
            return true;
    }
}

void copy_addresses(const void* dump, unsigned long long* copy)
{
    copy[0] = 0;
    // The assignment comes before the test, so the terminator is copied too. A null dump leaves
    // the empty list made above.
    for (int i = 0; dump != nullptr && (copy[i] = slots(dump)[i]) != 0; ++i) {
    }
}

void records_as_the_handled_exceptions_nest()
{
    const void *dump_a = nullptr, *dump_b = nullptr, *dump_c = nullptr;
    CHECK(query() == nullptr);
    try {
        throw_error(1);
    } catch (const error&) {
        dump_a = query();
        CHECK(leads_through_the_thrower(dump_a));
        try {
            throw error{2};
        } catch (const error&) {
            dump_b = query();
            try {
                throw error{3};
            } catch (const error&) {
                dump_c = query();
            }
            CHECK(query() == dump_b);
        }
        CHECK(query() == dump_a);
        try {
            // Just error 1 is being handled here, so 5 takes the second level again and overwrites
            // the buffer of 2. The address stays dump_b while the contents now lead into
            // throw_error.
            throw_error(5);
        } catch (const error&) {
            CHECK(query() == dump_b);
            CHECK(leads_through_the_thrower(dump_b));
            // A copy is needed because buffers are rewritten in place: an unchanged address would
            // not show that the rethrow left the contents alone.
            static unsigned long long before[QUARN_THROWSNAP_FRAME_DUMP_BYTES / 8];
            copy_addresses(dump_b, before);
            try {
                throw;
            } catch (const error&) {
                CHECK(query() == dump_b);
                CHECK(same_addresses(before, dump_b));
            }
        }
    }
    CHECK(query() == nullptr);
    CHECK(dump_a != nullptr && dump_b != nullptr && dump_c != nullptr);
    CHECK(dump_a != dump_b && dump_b != dump_c);
    try {
        throw error{4};
    } catch (const error&) {
        CHECK(query() == dump_a);
    }
}

void a_rethrow_caught_further_out_keeps_the_first_dump()
{
    try {
        try {
            throw_error(1);
        } catch (...) {
            // If this rethrow were recorded as a new throw, the dump would describe this handler
            // instead of the first throw.
            throw;
        }
    } catch (const error& e) {
        CHECK(e.id == 1);
        CHECK(leads_through_the_thrower(query()));
    }
}

// Raises the handled record once more, as the MSVC run-time's
// std::rethrow_exception does: the very object being handled is thrown.
void throwing_the_handled_object_records_nothing()
{
    try {
        throw_error(1);
    } catch (const error& handled) {
        const void* const dump = query();
        const exception_record* const record = *__current_exception();
        CHECK(record != nullptr);
        try {
            // The parameters carry the address of the handled object, so no new error is made and
            // again refers to the same one.
            RaiseException(record->code, record->flags, record->parameter_count,
                           record->parameters);
        } catch (const error& again) {
            CHECK(&again == &handled);
            CHECK(query() == dump);
            CHECK(leads_through_the_thrower(dump));
        }
    }
}

void check_past_a_cleanup(int id)
{
    cleanup_dump = nullptr;
    try {
        throw_error_past_a_cleanup(id);
    } catch (const error& e) {
        CHECK(e.id == id);
        const void* const dump = query();
        CHECK(leads_through_the_thrower(dump));
        CHECK(cleanup_dump != nullptr && cleanup_dump != dump);
        try {
            // Thrown with the outer error handled, this one must take the level above, where the
            // destructor's error was, and leave dump alone.
            throw error{id + 1};
        } catch (const error&) {
            CHECK(query() != nullptr && query() != dump);
        }
        CHECK(query() == dump);
        CHECK(leads_through_the_thrower(dump));
    }
}

void an_exception_keeps_its_dump_past_a_destructor_that_throws_and_catches()
{
    check_past_a_cleanup(1);
    try {
        throw error{10};
    } catch (const error&) {
        const void* const outer = query();
        check_past_a_cleanup(11);
        CHECK(query() == outer);
    }
}

void the_switch_turns_recording_off_and_on()
{
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    CHECK(*recording);
    try {
        throw error{1};
    } catch (const error&) {
        const void* const dump_a = query();
        *recording = false;
        try {
            throw error{2};
        } catch (const error&) {
            // Error 2 has no entry, and the query must not fall back to that of error 1, which is
            // still being handled.
            CHECK(query() == nullptr);
        }
        CHECK(query() == dump_a);
        *recording = true;
        try {
            throw error{3};
        } catch (const error&) {
            CHECK(query() != nullptr && query() != dump_a);
        }
    }
}

// An MSVC-ABI exception object lives on the stack of the throwing function, so two calls of
// throw_error from the same depth can put it at the same address. An entry left by the first would
// then match the second by address alone.
void an_unrecorded_throw_is_never_answered_with_an_earlier_dump()
{
    bool* const recording = quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
    const void* first = nullptr;
    try {
        throw_error(1);
    } catch (const error& e) {
        first = &e;
    }
    *recording = false;
    const void* second = nullptr;
    // Starts as a non-null address, so the last check fails if the second handler did not run.
    const void* answered = &second;
    try {
        throw_error(2);
    } catch (const error& e) {
        second = &e;
        answered = query();
    }
    *recording = true;
    // The fault shows only where the new object takes the old one's place.
    CHECK(second == first);
    CHECK(answered == nullptr);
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
