/*
 * Checks that the scratch buffers convert text between UTF-8 and wide units and hold the result
 * inside the object or in one heap array, depending on its size. To see which, the program's array
 * operators new and delete are replaced by ones that log to a global record, which the fixture
 * resets before each test and the helpers read. The strings and vectors of the tests allocate
 * through the non-array operator new and so do not appear in the log. The tables put sources on
 * both sides of the inline limit; the later tests cover null, reuse, embedded zeros and failed
 * allocation.
 */
#include "text.hpp"

#include <quarn/narrowio/detail/scratch.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace nd = quarn::narrowio::detail;
using quarn_test::wide;
using quarn_test::wide_char;
using quarn_test::wide_string;

namespace {

// What the program's array operators saw while a test was watching, kept in
// a fixed array so that watching allocates nothing itself.
struct array_event {
    // True for an allocation; false for a release, which is logged with 0 bytes.
    bool allocated;
    void* pointer;
    std::size_t bytes;
};

struct array_watch {
    bool watching = false;
    // Makes the next array allocation throw, once.
    bool fail_next = false;
    // The number of valid entries in events. Setting it to 0 empties the log without ending the
    // watch.
    std::size_t count = 0;
    array_event events[16];

    void record(bool allocated, void* pointer, std::size_t bytes)
    {
        // Events beyond the sixteenth are dropped, so a test that logs more would get wrong
        // answers from the helpers.
        if (watching && count < std::size(events))
            events[count++] = {allocated, pointer, bytes};
    }
};

array_watch watch;

} // namespace

// Replaces the operator for the whole program, which is possible only from the global namespace;
// hence the unnamed one is closed before it and reopened afterwards.
void* operator new[](std::size_t bytes)
{
    if (watch.fail_next) {
        // Cleared before the throw, so that only this allocation fails and a later one can
        // succeed. The failed request is not logged.
        watch.fail_next = false;
        throw std::bad_alloc();
    }
    // malloc may return null for 0 bytes, while operator new[] has to return a non-null pointer or
    // throw.
    void* pointer = std::malloc(bytes == 0 ? 1 : bytes);
    if (pointer == nullptr)
        throw std::bad_alloc();
    watch.record(true, pointer, bytes);
    return pointer;
}

void operator delete[](void* pointer) noexcept
{
    // Deleting null is allowed and releases nothing, so it leaves no event.
    if (pointer != nullptr)
        watch.record(false, pointer, 0);
    std::free(pointer);
}

// The compiler may choose this form where it knows the size; both have to log the release and hand
// the memory back to free.
void operator delete[](void* pointer, std::size_t) noexcept
{
    operator delete[](pointer);
}

namespace {

static_assert(!std::is_copy_constructible_v<nd::wide_scratch<16>>);
static_assert(!std::is_copy_assignable_v<nd::wide_scratch<16>>);
static_assert(!std::is_copy_constructible_v<nd::narrow_scratch<256>>);
static_assert(!std::is_copy_assignable_v<nd::narrow_scratch<256>>);

class scratch : public testing::Test {
protected:
    void SetUp() override
    {
        // Assigning a fresh record also clears a fail_next that an earlier test may have left set.
        watch = array_watch{};
        watch.watching = true;
    }
    void TearDown() override { watch.watching = false; }
};

std::vector<array_event> events()
{
    return {watch.events, watch.events + watch.count};
}

// Arrays allocated while watching and not freed since.
std::size_t outstanding()
{
    // Looks for a release only after each allocation, because malloc may reuse an address. With
    // allocate P, release P, allocate P, the first entry is paired with the second and the third
    // stays live, so the result is 1.
    std::size_t live = 0;
    for (std::size_t i = 0; i < watch.count; ++i) {
        if (!watch.events[i].allocated)
            continue;
        bool freed = false;
        for (std::size_t j = i + 1; j < watch.count; ++j)
            freed = freed || (!watch.events[j].allocated &&
                              watch.events[j].pointer == watch.events[i].pointer);
        live += freed ? 0 : 1;
    }
    return live;
}

// Compares addresses only, so it may be asked about an array that no longer exists.
bool freed(const void* pointer)
{
    for (std::size_t i = 0; i < watch.count; ++i)
        if (!watch.events[i].allocated && watch.events[i].pointer == pointer)
            return true;
    return false;
}

// Whether the pointer lies in the bytes of the object itself, from its first byte up to but not
// including the one behind it. This tells an inline array from a heap one.
template <typename Object, typename T> bool inside(const Object& object, const T* pointer)
{
    const auto* p = reinterpret_cast<const unsigned char*>(pointer);
    const auto* first = reinterpret_cast<const unsigned char*>(&object);
    return p >= first && p < first + sizeof(object);
}

// Free to serve as a marker, as a heap array has room for at least the terminator.
constexpr std::size_t held_inline = 0;

template <typename Source, typename Target> struct scratch_case {
    const char* what;
    std::basic_string<Source> source;
    std::basic_string<Target> expected;
    // Counted in Target elements, terminator included. The wide rows expect two per source byte
    // plus one (16 bytes give 33), the narrow rows four per source unit plus one (86 units give
    // 345).
    std::size_t heap_elements; // held_inline: no allocation at all
};

template <typename Scratch, typename Source, typename Target>
void expect_converted(const scratch_case<Source, Target>& c)
{
    SCOPED_TRACE(c.what);
    // Drops the events of the previous row, so that exactly one allocation can be required below.
    watch.count = 0;
    const void* heap_array = nullptr;
    {
        // Lives in a block of its own, so that its destructor has run before the release is looked
        // for.
        Scratch s;
        const Target* result = s.convert(c.source.c_str());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result, s.get());
        EXPECT_EQ(std::basic_string<Target>(result), c.expected);

        const auto seen = events();
        if (c.heap_elements == held_inline) {
            EXPECT_TRUE(seen.empty()) << "allocated for text that fits inline";
            EXPECT_TRUE(inside(s, result)) << "not held in the inline array";
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_TRUE(seen[0].allocated);
            EXPECT_EQ(seen[0].bytes, c.heap_elements * sizeof(Target));
            EXPECT_EQ(seen[0].pointer, result);
            // Only the address is kept for the check after the block; the array is gone by then.
            heap_array = result;
        }
    }
    if (heap_array != nullptr) {
        EXPECT_TRUE(freed(heap_array)) << "the destructor did not free the array";
    }
}

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Takes char16_t text so that the tables can use u"" literals, and gives the library's unit type.
wide_string repeat(const std::u16string& piece, std::size_t times)
{
    wide_string text;
    for (std::size_t i = 0; i < times; ++i)
        text += wide(piece);
    return text;
}

std::string ascii(std::size_t n)
{
    return std::string(n, 'a');
}
wide_string wide_ascii(std::size_t n)
{
    return wide_string(n, wide_char('a'));
}

TEST_F(scratch, wide_16_holds_up_to_15_bytes_inline)
{
    using to_utf16 = scratch_case<char, wide_char>;
    // Fifteen bytes and a terminator fill the 16 elements. The byte count decides, not the number
    // of units: five euro signs make only 5 units but already use up the 15 bytes. The last row
    // has 6 times 3 bytes, so 2 * 18 + 1 = 37 elements.
    const to_utf16 cases[] = {
        {"empty", "", {}, held_inline},
        {"15 ASCII", ascii(15), wide_ascii(15), held_inline},
        {"16 ASCII", ascii(16), wide_ascii(16), 33},
        {"5 euro signs, 15 bytes", repeat("\xE2\x82\xAC", 5), repeat(u"\u20AC", 5), held_inline},
        {"15 bad bytes", repeat("\xFF", 15), repeat(u"\uFFFD", 15), held_inline},
        {"16 bad bytes", repeat("\xFF", 16), repeat(u"\uFFFD", 16), 33},
        {"broken sequences on the heap",
         repeat("\xE2\x82"
                "A",
                6),
         repeat(u"\uFFFDA", 6), 37},
    };
    for (const auto& c : cases)
        expect_converted<nd::wide_scratch<16>>(c);
}

TEST_F(scratch, wide_256_holds_up_to_255_bytes_inline)
{
    using to_utf16 = scratch_case<char, wide_char>;
    // The 64 emoji would need only 128 units and a terminator, yet they go to the heap, because
    // their 256 source bytes exceed the limit of 255.
    const to_utf16 cases[] = {
        {"255 ASCII", ascii(255), wide_ascii(255), held_inline},
        {"256 ASCII", ascii(256), wide_ascii(256), 513},
        {"85 CJK, 255 bytes", repeat("\xE4\xB8\xAD", 85), repeat(u"\u4E2D", 85), held_inline},
        {"64 emoji, 256 bytes", repeat("\xF0\x9F\x98\x80", 64), repeat(u"\xD83D\xDE00", 64), 513},
        {"ill-formed inline",
         "a\xC3"
         "b",
         wide(u"a\uFFFDb"), held_inline},
    };
    for (const auto& c : cases)
        expect_converted<nd::wide_scratch<256>>(c);
}

TEST_F(scratch, narrow_256_holds_text_inline_only_when_its_utf8_fits)
{
    using to_utf8 = scratch_case<wide_char, char>;
    // In this direction the size of the result decides. 85 euro signs give 255 bytes and fit with
    // the terminator; 86 give 258 and do not. 253 ASCII units and a euro sign make 256 bytes, one
    // too many, and the array is sized from the 254 units: 4 * 254 + 1 = 1017.
    const to_utf8 cases[] = {
        {"empty", {}, "", held_inline},
        {"255 ASCII", wide_ascii(255), ascii(255), held_inline},
        {"256 ASCII", wide_ascii(256), ascii(256), 1025},
        {"85 euro signs, 255 bytes", repeat(u"\u20AC", 85), repeat("\xE2\x82\xAC", 85),
         held_inline},
        {"86 euro signs, 258 bytes", repeat(u"\u20AC", 86), repeat("\xE2\x82\xAC", 86), 345},
        {"252 ASCII and a euro sign, 255 bytes", wide_ascii(252) + wide(u"\u20AC"),
         ascii(252) + "\xE2\x82\xAC", held_inline},
        {"253 ASCII and a euro sign, 256 bytes", wide_ascii(253) + wide(u"\u20AC"),
         ascii(253) + "\xE2\x82\xAC", 1017},
        {"85 lone surrogates inline", repeat(u"\xDC00", 85), repeat("\xEF\xBF\xBD", 85),
         held_inline},
        {"86 lone surrogates on the heap", repeat(u"\xDC00", 86), repeat("\xEF\xBF\xBD", 86), 345},
        {"broken pairs keep the unit after them",
         repeat(u"\xD800"
                u"a",
                2),
         repeat("\xEF\xBF\xBD"
                "a",
                2),
         held_inline},
    };
    for (const auto& c : cases)
        expect_converted<nd::narrow_scratch<256>>(c);
}

TEST_F(scratch, null_source_gives_null_and_allocates_nothing)
{
    // Without a source there is no text, so get() gives null, unlike for an empty string, which
    // gives a pointer to a terminator.
    nd::wide_scratch<16> fresh;
    EXPECT_EQ(fresh.get(), nullptr);
    nd::wide_scratch<16> from_null(nullptr);
    EXPECT_EQ(from_null.get(), nullptr);
    EXPECT_EQ(fresh.convert(nullptr), nullptr);
    EXPECT_EQ(fresh.convert(nullptr, nullptr), nullptr);

    nd::narrow_scratch<256> narrow(nullptr);
    EXPECT_EQ(narrow.get(), nullptr);
    EXPECT_EQ(narrow.convert(nullptr, nullptr), nullptr);
    EXPECT_TRUE(events().empty());
}

TEST_F(scratch, empty_source_gives_an_empty_inline_string)
{
    nd::wide_scratch<16> wide_empty("");
    ASSERT_NE(wide_empty.get(), nullptr);
    EXPECT_EQ(wide_empty.get()[0], wide_char(0));
    EXPECT_TRUE(inside(wide_empty, wide_empty.get()));

    // Spelled as an array, because the unit type differs between platforms and no single literal
    // prefix fits them all.
    const wide_char nothing[] = {0};
    nd::narrow_scratch<256> narrow_empty(nothing);
    ASSERT_NE(narrow_empty.get(), nullptr);
    EXPECT_EQ(narrow_empty.get()[0], '\0');
    EXPECT_TRUE(inside(narrow_empty, narrow_empty.get()));
    EXPECT_TRUE(events().empty());
}

TEST_F(scratch, converting_null_or_clearing_frees_the_heap_array)
{
    // 300 bytes are past the inline limit of 255, so each conversion of this text creates a heap
    // array to be freed.
    const std::string long_text = ascii(300);
    nd::wide_scratch<256> s(long_text.c_str());
    const wide_char* first = s.get();
    EXPECT_EQ(s.convert(nullptr), nullptr);
    EXPECT_TRUE(freed(first));

    const wide_char* second = s.convert(long_text.c_str());
    s.clear();
    EXPECT_EQ(s.get(), nullptr);
    EXPECT_TRUE(freed(second));
    // The second array may get the address of the first, and freed would then match the earlier
    // release; outstanding pairs each allocation with a release after it.
    EXPECT_EQ(outstanding(), 0u);
}

TEST_F(scratch, short_text_after_long_frees_the_array_and_goes_inline)
{
    const wide_string long_text = wide_ascii(300);
    nd::narrow_scratch<256> s(long_text.c_str());
    const char* heap_array = s.get();
    // Makes sure the text starts on the heap; otherwise the checks of the release would mean
    // nothing.
    ASSERT_FALSE(inside(s, heap_array));

    const wide_string short_text = wide(u"\u00E9t\u00E9");
    const char* result = s.convert(short_text.c_str());
    EXPECT_TRUE(freed(heap_array));
    EXPECT_TRUE(inside(s, result));
    EXPECT_EQ(std::string(result), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(outstanding(), 0u);
}

TEST_F(scratch, range_form_converts_zero_elements_and_the_string_form_stops_at_them)
{
    const char bytes[] = {'A', '\0', 'B'};
    nd::wide_scratch<16> wide_s;
    const wide_char* units = wide_s.convert(bytes, bytes + 3);
    // Reads four units for three source bytes: the zero in the middle is converted like any other
    // element, and a terminator follows the B.
    EXPECT_EQ(wide_string(units, units + 4), wide(std::u16string(u"A\0B\0", 4)));
    EXPECT_EQ(wide_string(wide_s.convert(bytes)), wide(u"A"));

    const wide_char source[] = {'A', 0, 'B'};
    nd::narrow_scratch<256> narrow_s;
    const char* text = narrow_s.convert(source, source + 3);
    EXPECT_EQ(std::string(text, text + 4), std::string("A\0B\0", 4));
    EXPECT_EQ(std::string(narrow_s.convert(source)), "A");
}

TEST_F(scratch, failed_allocation_leaves_current_null_and_nothing_allocated)
{
    const std::string long_text = ascii(300);
    const wide_string long_units = wide_ascii(300);

    nd::wide_scratch<256> from_heap(long_text.c_str());
    // Set directly before the call, as the next array allocation uses it up, whoever makes it.
    watch.fail_next = true;
    EXPECT_THROW(from_heap.convert(long_text.c_str()), std::bad_alloc);
    EXPECT_EQ(from_heap.get(), nullptr);

    // Starts from inline text, so here the failure meets an object that has no heap array to
    // release.
    nd::narrow_scratch<256> from_inline(wide(u"short").c_str());
    watch.fail_next = true;
    EXPECT_THROW(from_inline.convert(long_units.c_str()), std::bad_alloc);
    EXPECT_EQ(from_inline.get(), nullptr);

    watch.fail_next = true;
    // A constructor that throws gets no destructor call for its object, so whatever it had
    // allocated must be released on the way out. from_heap still exists at the count below, which
    // shows that its old array was freed by the failed convert.
    EXPECT_THROW(nd::wide_scratch<16>{long_text.c_str()}, std::bad_alloc);
    EXPECT_EQ(outstanding(), 0u);

    // Still usable afterwards.
    EXPECT_EQ(wide_string(from_heap.convert("ok")), wide(u"ok"));
}

} // namespace
