// The resolver's own readers of a module's file: the PE headers and the
// DWARF that names a compilation's directory, over data laid out by hand.
#include "backtrace_name.hpp"
#include "compile_dir_reader.hpp"
#include "pe_image.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <string>
#include <vector>

namespace qt = quarn::tracesym::detail;

// The shim libbacktrace's open() calls (libbacktrace/open_wide.h, whose macro
// would rename every open() after it).
extern "C" int quarn_tracesym_open_wide(const char* name, int flags, ...);

namespace {

using bytes = std::vector<unsigned char>;

void append(bytes& to, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void append_uleb(bytes& to, std::uint64_t value)
{
    do {
        const auto low = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        to.push_back(static_cast<unsigned char>(low | (value != 0 ? 0x80 : 0)));
    } while (value != 0);
}

void append_string(bytes& to, const std::string& text)
{
    to.insert(to.end(), text.begin(), text.end());
    to.push_back(0);
}

struct sections final : qt::dwarf_sections {
    bytes info, abbrev, str;

    bool read(qt::dwarf_section which, std::uint64_t offset, std::uint32_t wanted,
              bytes& data) const override
    {
        const bytes& section = which == qt::dwarf_section::info     ? info
                               : which == qt::dwarf_section::abbrev ? abbrev
                                                                    : str;
        if (offset >= section.size())
            return false;
        const std::size_t count = std::min<std::uint64_t>(wanted, section.size() - offset);
        data.assign(section.begin() + static_cast<std::ptrdiff_t>(offset),
                    section.begin() + static_cast<std::ptrdiff_t>(offset + count));
        return true;
    }
};

constexpr std::uint64_t tag_compile_unit = 0x11, at_producer = 0x25, at_comp_dir = 0x1b;
constexpr std::uint64_t form_string = 0x08, form_strp = 0x0e;

// A DWARF 4 unit at offset 0 whose one entry holds `values` (attribute
// and form pairs in `pairs`), described by abbreviation 1 after `filler`.
sections with_unit(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                   const bytes& values, const bytes& filler = {})
{
    sections result;
    result.abbrev = filler;
    append_uleb(result.abbrev, 1);
    append_uleb(result.abbrev, tag_compile_unit);
    result.abbrev.push_back(0);
    for (const auto& [name, form] : pairs) {
        append_uleb(result.abbrev, name);
        append_uleb(result.abbrev, form);
    }
    result.abbrev.insert(result.abbrev.end(), {0, 0, 0});
    bytes body;
    append(body, 4, 2);
    append(body, 0, 4);
    body.push_back(8);
    append_uleb(body, 1);
    body.insert(body.end(), values.begin(), values.end());
    append(result.info, body.size(), 4);
    result.info.insert(result.info.end(), body.begin(), body.end());
    return result;
}

TEST(compile_dir_reader, reads_past_a_long_first_attribute)
{
    bytes values;
    append_string(values, std::string(5000, 'p'));
    append_string(values, "C:/build");
    const sections input =
        with_unit({{at_producer, form_string}, {at_comp_dir, form_string}}, values);
    EXPECT_EQ(qt::read_compile_dir(input, 0), "C:/build");
}

TEST(compile_dir_reader, reads_a_long_directory_whole)
{
    const std::string long_dir = "C:/" + std::string(6000, 'd');
    bytes values;
    append(values, 3, 4);
    sections input = with_unit({{at_comp_dir, form_strp}}, values);
    input.str = {'a', 'b', 0};
    append_string(input.str, long_dir);
    EXPECT_EQ(qt::read_compile_dir(input, 0), long_dir);
}

TEST(compile_dir_reader, finds_an_abbreviation_after_a_large_table)
{
    // Abbreviations 2 and on, each a compile unit with one attribute, fill
    // more than 64 KiB before the unit's own.
    bytes filler;
    for (std::uint64_t code = 2; filler.size() < 70000; ++code) {
        append_uleb(filler, code);
        append_uleb(filler, tag_compile_unit);
        filler.insert(filler.end(), {0, 0x03, 0x08, 0, 0});
    }
    bytes values;
    append_string(values, "C:/far");
    EXPECT_EQ(qt::read_compile_dir(with_unit({{at_comp_dir, form_string}}, values, filler), 0),
              "C:/far");
}

TEST(compile_dir_reader, gives_nothing_for_text_cut_by_the_end_of_its_section)
{
    bytes values;
    append(values, 0, 4);
    sections strp = with_unit({{at_comp_dir, form_strp}}, values);
    strp.str.assign(5000, 'c');
    EXPECT_EQ(qt::read_compile_dir(strp, 0), "");

    sections inline_string = with_unit({{at_comp_dir, form_string}}, {'C', ':', '/'});
    EXPECT_EQ(qt::read_compile_dir(inline_string, 0), "");
}

TEST(compile_dir_reader, reads_nothing_past_the_end_of_the_unit)
{
    bytes values;
    append_string(values, "C:/build");
    sections input = with_unit({{at_comp_dir, form_string}}, values);
    // The unit's length now ends it inside the directory's text.
    input.info[0] = static_cast<unsigned char>(input.info[0] - 4);
    EXPECT_EQ(qt::read_compile_dir(input, 0), "");
}

// A file of PE headers alone: one section whose long name lies in the
// string table, which ends the file right after the name.
std::wstring write_image_with_section_name(const std::filesystem::path& path,
                                           const std::string& name_bytes)
{
    bytes image(0x40, 0);
    IMAGE_DOS_HEADER dos{};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = 0x40;
    std::memcpy(image.data(), &dos, sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
    nt.FileHeader.NumberOfSections = 1;
    nt.FileHeader.SizeOfOptionalHeader = sizeof nt.OptionalHeader;
    nt.FileHeader.PointerToSymbolTable =
        static_cast<DWORD>(0x40 + sizeof nt + sizeof(IMAGE_SECTION_HEADER));
    nt.OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    nt.OptionalHeader.ImageBase = 0x140000000;
    nt.OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    const auto* const raw_nt = reinterpret_cast<const unsigned char*>(&nt);
    image.insert(image.end(), raw_nt, raw_nt + sizeof nt);
    IMAGE_SECTION_HEADER section{};
    std::memcpy(section.Name, "/4", 2);
    const auto* const raw_section = reinterpret_cast<const unsigned char*>(&section);
    image.insert(image.end(), raw_section, raw_section + sizeof section);
    append(image, 4 + name_bytes.size(), 4);
    image.insert(image.end(), name_bytes.begin(), name_bytes.end());

    std::FILE* const file = _wfopen(path.c_str(), L"wb");
    EXPECT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
    return path.wstring();
}

TEST(pe_image, reads_a_section_name_at_the_end_of_the_file)
{
    const scratch_folder folder(L"at_end");
    const std::wstring path = write_image_with_section_name(
        folder / L"section_name_at_end.dll", std::string(".debug_info", sizeof ".debug_info"));
    qt::image_file file;
    ASSERT_TRUE(qt::read_image_file(path.c_str(), file));
    EXPECT_TRUE(file.has_dwarf);
}

TEST(pe_image, takes_no_name_that_the_file_cuts)
{
    const scratch_folder folder(L"cut");
    const std::wstring path =
        write_image_with_section_name(folder / L"section_name_cut.dll", ".debug_info");
    qt::image_file file;
    ASSERT_TRUE(qt::read_image_file(path.c_str(), file));
    EXPECT_FALSE(file.has_dwarf);
}

// libbacktrace opens a module's file by the name the resolver spells of it:
// the file opened is the one the system named, whatever the name holds.
TEST(backtrace_name, names_exactly_the_system_s_wide_name)
{
    const std::wstring names[] = {
        L"C:\\build\\plain.dll",
        L"Z:\\tmp\\\u0395\u03bb\u03bb\u03ac\\\u6f22\u5b57.dll",
        L"Z:\\tmp\\\U0001F600.dll",
        // A lone surrogate, which has no UTF-8 form; Wine makes no such
        // folder, so the name is checked as the shim reads it back.
        std::wstring(L"Z:\\tmp\\a") + wchar_t(0xD800) + L"b\\m.dll",
        std::wstring(L"Z:\\") + wchar_t(0xDFFF) + L".dll",
    };
    for (const std::wstring& name : names) {
        const std::string spelt = qt::backtrace_name(name);
        std::vector<wchar_t> read(name.size() + 1);
        EXPECT_EQ(quarn_tracesym_read_wide_name(spelt.c_str(), read.data(), read.size()),
                  static_cast<int>(name.size()));
        EXPECT_EQ(std::wstring(read.data()), name);
        EXPECT_EQ(quarn_tracesym_read_wide_name(spelt.c_str(), read.data(), name.size()), -1);
    }
    wchar_t read[8];
    for (const char* other : {"C:/build/plain.dll", "wide:004", "wide:00g1", "wide:0000", "wide"})
        EXPECT_EQ(quarn_tracesym_read_wide_name(other, read, 8), -1) << other;
}

TEST(backtrace_name, opens_a_non_ascii_named_file_through_the_shim)
{
    const scratch_folder folder(L"\u03b1\u6f22");
    const std::filesystem::path path = folder / L"\U0001F600.bin";
    std::FILE* const file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs("kept", file);
    std::fclose(file);

    const int descriptor =
        quarn_tracesym_open_wide(qt::backtrace_name(path.wstring()).c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    char text[8] = {};
    EXPECT_EQ(_read(descriptor, text, sizeof text), 4);
    EXPECT_STREQ(text, "kept");
    _close(descriptor);

    // A UTF-8 name is not a spelling: no name goes through UTF-8 any more.
    const auto utf8 = path.u8string();
    errno = 0;
    EXPECT_EQ(quarn_tracesym_open_wide(reinterpret_cast<const char*>(utf8.c_str()), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

// The tests' scratch folders lie under the system's temporary folder, never
// where the test runs, and go with what they hold however the test ends.
TEST(scratch_folder, lies_under_the_temporary_folder_and_goes_with_its_test)
{
    std::filesystem::path root;
    const auto failing_test = [&root] {
        const scratch_folder folder(L"\u03b1");
        root = folder.path().parent_path();
        std::FILE* const file = _wfopen((folder / L"kept.txt").c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        ASSERT_TRUE(false) << "a failing assertion leaves the test here";
    };
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        failing_test();
    }
    ASSERT_EQ(failures.size(), 1);
    // The temporary folder's name may end in a separator.
    const std::filesystem::path temporary = std::filesystem::temp_directory_path() / L"";
    EXPECT_EQ(root.parent_path() / L"", temporary) << root;
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
