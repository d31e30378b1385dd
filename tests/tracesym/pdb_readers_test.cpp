// The resolver's own readers of a PDB, over the PDB of an MSVC-ABI DLL that
// clang built, whole and damaged: a damaged PDB gives less, never a crash or
// a hang.
#include "pdb_lines.hpp"
#include "pdb_names.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qt = quarn::tracesym::detail;

namespace {

using bytes = std::vector<unsigned char>;

// The DLL and its PDB lie beside this program.
std::filesystem::path beside_program(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The path comes from the running program's own file, so the working directory does not
    // matter.
    return std::filesystem::path(path).parent_path() / name;
}

bytes read_file(const std::filesystem::path& path)
{
    // Binary mode keeps Windows from translating line ends, which would change the bytes and shift
    // every offset after them.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const bytes& data)
{
    // Truncation matters because one copy is rewritten many times: a shorter file must not keep
    // the tail of a longer one before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

class pdb_readers : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryW(beside_program(L"tracesym_msvc_names.dll").c_str());
        // A failed assertion leaves SetUp here with module_ still null, which TearDown checks
        // before it frees.
        ASSERT_NE(module_, nullptr);
        const auto* const base = reinterpret_cast<const unsigned char*>(module_);
        const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            // The addresses stay in the order of the section headers, since a PDB names a place by
            // section number and offset.
            section_rvas_.push_back(section->VirtualAddress);
            // If several sections hold code, the last one sets the range that read_all walks.
            if (section->Characteristics & IMAGE_SCN_CNT_CODE) {
                code_begin_ = section->VirtualAddress;
                code_end_ = section->VirtualAddress + section->Misc.VirtualSize;
            }
        }
        entry_ = static_cast<std::uint32_t>(
            reinterpret_cast<const unsigned char*>(GetProcAddress(module_, "names_entry")) - base);
        pdb_ = read_file(beside_program(L"tracesym_msvc_names.pdb"));
        // The file must be larger than one 4096-byte block, so the damage loop below has at least
        // two blocks to spoil.
        ASSERT_GT(pdb_.size(), 4096u);
    }
    void TearDown() override
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }

    // Reads the PDB at `path` and asks it of every address of the code.
    void read_all(const std::filesystem::path& path)
    {
        const qt::pdb_names names(path.c_str(), section_rvas_);
        const qt::pdb_line_records lines = qt::read_line_records(path.c_str(), section_rvas_);
        // Every byte of the range is asked for, not only starts of instructions, and code_end_
        // itself is left out.
        for (std::uint32_t rva = code_begin_; rva < code_end_; ++rva) {
            const std::string* const name = names.function_at(rva);
            // A null name is a fair answer for a damaged PDB; the bound catches a name that runs
            // on through unrelated bytes.
            EXPECT_TRUE(name == nullptr || name->size() < 65536u);
            // The answers of these two calls are dropped: what counts is that they return.
            names.inlined_at(rva);
            qt::repeated_line_at(lines, rva);
        }
    }

    HMODULE module_ = nullptr;
    std::vector<std::uint32_t> section_rvas_;
    std::uint32_t code_begin_ = 0, code_end_ = 0, entry_ = 0;
    bytes pdb_;
};

TEST_F(pdb_readers, name_the_functions_of_a_whole_pdb)
{
    const std::filesystem::path path = beside_program(L"tracesym_msvc_names.pdb");
    const qt::pdb_names names(path.c_str(), section_rvas_);
    const std::string* const entry = names.function_at(entry_);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*entry, "names_entry");
    // Address 0 is the module's DOS header, which belongs to no function.
    EXPECT_EQ(names.function_at(0), nullptr);
    read_all(path);
}

TEST_F(pdb_readers, read_a_damaged_pdb_without_failing)
{
    const scratch_folder folder(L"damaged-pdb");
    const std::filesystem::path copy = folder / L"damaged.pdb";
    constexpr std::size_t block = 4096;
    // Each block in turn cut off, filled with ones, filled with counting
    // bytes.
    for (std::size_t at = 0; at < pdb_.size(); at += block) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE("block " + std::to_string(at / block) + ", damage " +
                         std::to_string(kind));
            bytes damaged = pdb_;
            // For the first block `at` is 0, so this case is an empty file.
            if (kind == 0)
                damaged.resize(at);
            // The last block may be short, hence the check against the size. Counting bytes run 0,
            // 7, 14 and so on, and start again at 0 in each block, as 4096 * 7 is a multiple of
            // 256.
            for (std::size_t i = at; kind > 0 && i < at + block && i < damaged.size(); ++i)
                damaged[i] = kind == 1 ? 0xFF : static_cast<unsigned char>(i * 7);
            write_file(copy, damaged);
            read_all(copy);
        }
    }
    // A file that does not exist still gives a usable object, one that finds no name.
    const qt::pdb_names missing((folder / L"missing.pdb").c_str(), section_rvas_);
    EXPECT_EQ(missing.function_at(entry_), nullptr);
}

} // namespace
