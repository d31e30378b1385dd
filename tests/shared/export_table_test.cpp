/*
 * Checks the export table reader against an image built by hand in memory and against the
 * ntdll.dll loaded in the process. The hand-made image is valid when constructed; a test reads it
 * as it is or first overwrites some fields, then builds an export_table on its base address and
 * compares what the table finds with addresses inside the same buffer. The damage has to be
 * applied before the table is built. Because expected addresses point into the image's own
 * storage, the image must outlive the table and the comparison.
 */
#include "export_table.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// A loaded image laid out by hand: headers, an export directory naming two
// functions, and their "code".
class fake_image {
public:
    // Everything below is an offset from the image's start (an RVA), and the regions must stay
    // apart and below size. The directory covers 0x1000 up to 0x1100, so code_at at 0x2000 lies
    // outside it and counts as code, not as a forwarder.
    static constexpr std::uint32_t size = 0x3000;
    static constexpr std::uint32_t directory_at = 0x1000;
    static constexpr std::uint32_t functions_at = 0x1100;
    static constexpr std::uint32_t names_at = 0x1200;
    static constexpr std::uint32_t ordinals_at = 0x1300;
    static constexpr std::uint32_t strings_at = 0x1400;
    static constexpr std::uint32_t code_at = 0x2000;

    // The vector starts zeroed, so fields not set here read as 0 and the copied names have their
    // terminators.
    fake_image() : bytes_(size)
    {
        dos().e_magic = IMAGE_DOS_SIGNATURE;
        dos().e_lfanew = 0x80;
        nt().Signature = IMAGE_NT_SIGNATURE;
        nt().OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        nt().OptionalHeader.SizeOfImage = size;
        nt().OptionalHeader.SizeOfHeaders = 0x400;
        nt().OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
        nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT] = {directory_at, 0x100};
        exports().Base = 1;
        exports().NumberOfFunctions = 2;
        exports().NumberOfNames = 2;
        exports().AddressOfFunctions = functions_at;
        exports().AddressOfNames = names_at;
        exports().AddressOfNameOrdinals = ordinals_at;
        put<DWORD>(functions_at, code_at);
        put<DWORD>(functions_at + 4, code_at + 0x10);
        put<DWORD>(names_at, strings_at);
        put<DWORD>(names_at + 4, strings_at + 0x10);
        // These entries are zero-based indexes into the functions array, without Base added:
        // "beta" has entry 1, hence function 0x2010 and ordinal 2.
        put<WORD>(ordinals_at, 0);
        put<WORD>(ordinals_at + 2, 1);
        std::strcpy(reinterpret_cast<char*>(at(strings_at)), "alpha");
        std::strcpy(reinterpret_cast<char*>(at(strings_at + 0x10)), "beta");
    }

    // Unchecked: the caller keeps rva, and what it writes there, inside the buffer.
    unsigned char* at(std::uint32_t rva) { return bytes_.data() + rva; }
    IMAGE_DOS_HEADER& dos() { return *reinterpret_cast<IMAGE_DOS_HEADER*>(at(0)); }
    // Uses the fixed 0x80, not e_lfanew, so the headers stay reachable after a case damages that
    // field.
    IMAGE_NT_HEADERS64& nt() { return *reinterpret_cast<IMAGE_NT_HEADERS64*>(at(0x80)); }
    IMAGE_EXPORT_DIRECTORY& exports()
    {
        return *reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(at(directory_at));
    }
    // T sets how many bytes are written, so callers name DWORD or WORD to match the array's entry
    // size.
    template <class T> void put(std::uint32_t rva, T value)
    {
        std::memcpy(at(rva), &value, sizeof value);
    }

private:
    std::vector<unsigned char> bytes_;
};

TEST(export_table, finds_functions_by_name_in_a_well_formed_table)
{
    fake_image image;
    const quarn::shared::export_table table(image.at(0));
    EXPECT_EQ(table.find("alpha"), image.at(fake_image::code_at));
    EXPECT_EQ(table.find("beta"), image.at(fake_image::code_at + 0x10));
    // A prefix of a real name must not match.
    EXPECT_EQ(table.find("alph"), nullptr);
    EXPECT_EQ(table.find("gamma"), nullptr);
    EXPECT_EQ(table.ordinal_base(), 1u);
}

TEST(export_table, finds_what_the_loader_finds_in_a_real_module)
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const quarn::shared::export_table table(ntdll);
    for (const char* name : {"RtlCaptureStackBackTrace", "NtClose", "RtlAllocateHeap"})
        EXPECT_EQ(table.find(name), reinterpret_cast<const void*>(GetProcAddress(ntdll, name)))
            << name;
}

// Each damage leaves the table reading nothing, or nothing of the damaged
// part, and never reading outside the image.
TEST(export_table, reads_nothing_outside_a_damaged_image)
{
    struct damage {
        const char* what;
        std::function<void(fake_image&)> apply;
        // Takes the image because the expected address differs with each image's buffer.
        const void* (*expected_alpha)(fake_image&);
    };
    const auto none = [](fake_image&) -> const void* { return nullptr; };
    const auto alpha = [](fake_image& image) -> const void* {
        return image.at(fake_image::code_at);
    };
    // Some values are picked to wrap in 32 bits: 0x40000000 entries of 4 bytes come to 0, which a
    // careless bounds check would accept.
    const damage cases[] = {
        {"headers beyond the first page", [](fake_image& i) { i.dos().e_lfanew = 0x7fff0000; },
         none},
        {"a negative header offset", [](fake_image& i) { i.dos().e_lfanew = -8; }, none},
        {"a directory beyond the image",
         [](fake_image& i) {
             // In 32 bits 0xfffff000 + 0x2000 wraps to 0x1000, which looks inside the image.
             i.nt().OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT] = {0xfffff000,
                                                                                  0x2000};
         },
         none},
        {"no export directory entry",
         [](fake_image& i) { i.nt().OptionalHeader.NumberOfRvaAndSizes = 0; }, none},
        {"a name count that runs off the image",
         [](fake_image& i) { i.exports().NumberOfNames = 0x40000000; }, none},
        {"a function count that runs off the image",
         [](fake_image& i) { i.exports().NumberOfFunctions = 0x40000000; }, none},
        {"a names array beyond the image",
         [](fake_image& i) { i.exports().AddressOfNames = 0xfffffff0; }, none},
        {"a name beyond the image",
         [](fake_image& i) { i.put<DWORD>(fake_image::names_at, 0x80000000); }, none},
        {"an ordinal beyond the functions",
         [](fake_image& i) { i.put<WORD>(fake_image::ordinals_at, 7); }, none},
        {"a function beyond the image",
         [](fake_image& i) { i.put<DWORD>(fake_image::functions_at, 0x90000000); }, none},
        {"a forwarder",
         [](fake_image& i) {
             // An address within the directory's own range, here 0x1020, marks a forwarder: it
             // refers to text, not code.
             i.put<DWORD>(fake_image::functions_at, fake_image::directory_at + 0x20);
         },
         none},
        {"a damaged second name",
         [](fake_image& i) { i.put<DWORD>(fake_image::names_at + 4, 0xfffffff0); }, alpha},
    };
    for (const damage& c : cases) {
        fake_image image;
        c.apply(image);
        const quarn::shared::export_table table(image.at(0));
        EXPECT_EQ(table.find("alpha"), c.expected_alpha(image)) << c.what;
        // Whatever count survives the damage, each function offset handed out must lie inside the
        // image.
        for (std::uint32_t i = 0; i < table.function_count(); ++i)
            EXPECT_LT(table.function_rva(i), fake_image::size) << c.what;
    }
}

TEST(export_table, cuts_an_unterminated_name_at_the_end_of_the_image)
{
    fake_image image;
    // 0x3000 - 5 is 0x2ffb, so the five letters fill the image to its last byte and leave no room
    // for a terminator.
    const std::uint32_t last = fake_image::size - 5;
    image.put<DWORD>(fake_image::names_at, last);
    std::memcpy(image.at(last), "alpha", 5);
    const quarn::shared::export_table table(image.at(0));
    std::uint32_t function = 0;
    std::size_t length = 0;
    const char* const name = table.name(0, function, length);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name, length), "alpha");
    EXPECT_EQ(table.find("alpha"), image.at(fake_image::code_at));
}

} // namespace
