/*
 * Checks how a Windows exception record is recognised as a GNU C++ throw and traced to its thrown
 * object, and whether a running handler's object is found. The first test throws nothing: it
 * builds fake exceptions, passes the address of each one's unwind header as a record parameter,
 * and lets the header's class decide the outcome. The other two call the search outside and inside
 * a real catch block.
 */
#include "cpp_exceptions.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <unwind.h>

namespace impl = quarn::stacktrace::impl;

namespace {

EXCEPTION_RECORD make_record(DWORD code, std::initializer_list<ULONG_PTR> parameters)
{
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    // The count starts at zero and doubles as the index; the system's array has room for 15
    // parameters.
    for (ULONG_PTR parameter : parameters)
        record.ExceptionInformation[record.NumberParameters++] = parameter;
    return record;
}

ULONG_PTR address(const void* p)
{
    return reinterpret_cast<ULONG_PTR>(p);
}

// Nine elements are the eight characters and the literal's own terminator, which is left out.
_Unwind_Exception_Class exception_class(const char (&name)[9])
{
    // The unwinder's class reads its eight characters as a big-endian number.
    _Unwind_Exception_Class value = 0;
    // The cast stops a byte above 0x7F from sign-extending over those already shifted in. 'G'
    // (0x47) ends in the top byte, the eighth character in the lowest.
    for (int i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(name[i]);
    return value;
}

// What libstdc++ puts in front of a thrown object, as far as a throw record
// leads to it.
struct gnu_exception {
    const void* primary_object = nullptr;
    const void* other_fields[9] = {};
    _Unwind_Exception unwind_header{};
    // Must stay right behind the header, where a primary exception keeps its object.
    int object = 0;
};

TEST(cpp_throw_abi, gnu_throws_are_told_by_code_and_exception_class)
{
    gnu_exception primary;
    primary.unwind_header.exception_class = exception_class("GNUCC++\0");
    gnu_exception dependent;
    dependent.unwind_header.exception_class = exception_class("GNUCC++\x01");
    // A dependent exception, as std::rethrow_exception makes, carries no object of its own, so the
    // primary's is expected.
    dependent.primary_object = &primary.object;
    gnu_exception foreign;
    foreign.unwind_header.exception_class = exception_class("MOZ\0RUST");

    struct case_t {
        EXCEPTION_RECORD record;
        impl::throw_abi abi;
        const void* thrown;
    };
    const case_t cases[] = {
        {make_record(0x20474343, {address(&primary.unwind_header)}), impl::throw_abi::gnu,
         &primary.object},
        {make_record(0x20474343, {address(&dependent.unwind_header)}), impl::throw_abi::gnu,
         &primary.object},
        {make_record(0x20474343, {address(&foreign.unwind_header)}), impl::throw_abi::none,
         nullptr},
        {make_record(0x20474343, {0}), impl::throw_abi::none, nullptr},
        {make_record(0x20474343, {address(&primary.unwind_header), 0}), impl::throw_abi::none,
         nullptr},
        {make_record(0x21474343, {address(&primary.unwind_header)}), impl::throw_abi::none,
         nullptr},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(impl::cpp_throw_abi(c.record), c.abi)
            << std::hex << c.record.ExceptionCode << " " << c.record.NumberParameters;
        if (c.abi == impl::throw_abi::gnu) {
            EXPECT_EQ(impl::thrown_object(c.record, c.abi), c.thrown);
        }
    }
}

TEST(find_handled_objects, outside_any_handler_finds_nothing)
{
    EXPECT_TRUE(impl::find_handled_objects({true, false}).empty());
    EXPECT_TRUE(impl::find_handled_objects({false, false}).empty());
}

TEST(find_handled_objects, inside_a_g_plus_plus_handler_finds_its_object_when_asked)
{
    try {
        throw 1;
    } catch (const int& object) {
        // Catching by reference matters: a by-value catch would give a copy's address.
        EXPECT_TRUE(impl::find_handled_objects({true, false}).contains(&object));
        EXPECT_TRUE(impl::find_handled_objects({false, false}).empty());
    }
}

} // namespace
