// The throws and catches that a program of either C++ ABI runs against the
// library through its C header: dll_test.cpp (g++, GoogleTest) and
// msvc_throw_test.cpp (clang for the MSVC target, without any C or C++
// library headers) include it.
//
// Before including it, a program defines CHECK(condition), which records a
// failed check and goes on, and is_allocated(block), whether a block of the
// process heap is allocated (the library allocates only there). After it, the
// program defines call_thrower and leads_through_the_thrower, declared here,
// in an unnamed namespace.
#ifndef QUARN_TESTS_THROWSNAP_THROW_SCENARIOS_HPP
#define QUARN_TESTS_THROWSNAP_THROW_SCENARIOS_HPP

#include <quarn/throwsnap.h>

namespace {

struct error {
    int id;
};

const void* query()
{
    return quarn_stacktrace_impl_current_exception_stacktrace();
}

bool* recording()
{
    return quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
}

// Throws error{id} from functions of the program that a dump must show.
void call_thrower(int id);

// Whether the dump leads through the functions that call_thrower throws from.
bool leads_through_the_thrower(const void* dump);

// A destructor that throws and catches while an exception passes through it,
// as a logger or a rollback does. It keeps the dump its own catch saw.
const void* cleanup_dump = nullptr;

struct cleanup {
    ~cleanup()
    {
        try {
            throw error{-1};
        } catch (const error&) {
            cleanup_dump = query();
        }
    }
};

[[gnu::noinline]] void call_thrower_past_a_cleanup(int id)
{
    const cleanup c;
    call_thrower(id);
    asm volatile("");
}

const unsigned long long* slots(const void* dump)
{
    return static_cast<const unsigned long long*>(dump);
}

void copy_addresses(const void* dump, unsigned long long* copy)
{
    copy[0] = 0;
    for (int i = 0; dump != nullptr && (copy[i] = slots(dump)[i]) != 0; ++i) {
    }
}

bool same_addresses(const unsigned long long* copy, const void* dump)
{
    if (dump == nullptr)
        return false;
    for (int i = 0;; ++i) {
        if (copy[i] != slots(dump)[i])
            return false;
        if (copy[i] == 0)
            return true;
    }
}

// The query answers the dump of the exception being handled, the innermost
// first; a dump is kept while its exception is handled and reused, or
// freed, once it is not.
void records_as_the_handled_exceptions_nest()
{
    const void *dump_a = nullptr, *dump_b = nullptr, *dump_c = nullptr;
    CHECK(query() == nullptr);
    try {
        call_thrower(1);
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
                CHECK(is_allocated(dump_c));
            }
            CHECK(query() == dump_b);
        }
        CHECK(query() == dump_a);
        try {
            call_thrower(5);
        } catch (const error&) {
            CHECK(query() == dump_b);
            CHECK(leads_through_the_thrower(dump_b));
            CHECK(!is_allocated(dump_c));
            static unsigned long long before[QUARN_THROWSNAP_FRAME_DUMP_BYTES / 8];
            copy_addresses(dump_b, before);
            try {
                throw;
            } catch (const error&) {
                CHECK(query() == dump_b);
                CHECK(same_addresses(before, dump_b));
            }
        }
        CHECK(query() == dump_a);
    }
    CHECK(query() == nullptr);
    CHECK(dump_a != nullptr && dump_b != nullptr && dump_c != nullptr);
    CHECK(dump_a != dump_b && dump_b != dump_c);
    try {
        throw error{4};
    } catch (const error&) {
        CHECK(query() == dump_a);
        CHECK(!is_allocated(dump_b));
    }
}

void a_rethrow_caught_further_out_keeps_the_first_dump()
{
    try {
        try {
            call_thrower(1);
        } catch (...) {
            throw;
        }
    } catch (const error& e) {
        CHECK(e.id == 1);
        CHECK(leads_through_the_thrower(query()));
    }
}

void check_past_a_cleanup(int id)
{
    cleanup_dump = nullptr;
    try {
        call_thrower_past_a_cleanup(id);
    } catch (const error& e) {
        CHECK(e.id == id);
        const void* const dump = query();
        CHECK(leads_through_the_thrower(dump));
        CHECK(cleanup_dump != nullptr && cleanup_dump != dump);
        try {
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
    bool* const flag = recording();
    CHECK(flag != nullptr && recording() == flag && *flag);
    if (flag == nullptr)
        return;
    try {
        throw error{1};
    } catch (const error&) {
        const void* const dump_a = query();
        *flag = false;
        try {
            throw error{2};
        } catch (const error&) {
            CHECK(query() == nullptr);
        }
        CHECK(query() == dump_a);
        *flag = true;
        try {
            throw error{3};
        } catch (const error&) {
            CHECK(query() != nullptr && query() != dump_a);
        }
    }
}

void an_unrecorded_throw_is_never_answered_with_an_earlier_dump()
{
    const void* first = nullptr;
    try {
        call_thrower(1);
    } catch (const error& e) {
        first = &e;
    }
    *recording() = false;
    const void* second = nullptr;
    const void* answered = &second;
    try {
        call_thrower(2);
    } catch (const error& e) {
        second = &e;
        answered = query();
    }
    *recording() = true;
    // The fault shows only where the new object takes the old one's place.
    CHECK(second == first);
    CHECK(answered == nullptr);
}

} // namespace

#endif
