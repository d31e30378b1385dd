// What quarn_tracesym reads from a module's PE headers: in the loaded image,
// its identity, debug directory and exports; in its file, where it prefers to
// be loaded, whether it carries DWARF, and whether it holds the loaded code.
#ifndef QUARN_TRACESYM_PE_IMAGE_HPP
#define QUARN_TRACESYM_PE_IMAGE_HPP

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {

// The GUID and age of a CodeView record: a PDB's signature, or the build id
// that ld --build-id writes in the same form.
using codeview_id = std::array<unsigned char, 20>;

struct loaded_image {
    std::uint32_t time_stamp = 0;
    std::uint32_t size = 0;
    bool has_codeview = false;
    codeview_id codeview{};
    // Whether the CodeView record names a PDB, as a linker that wrote one
    // does; the build id of ld names none.
    bool names_pdb = false;
};

// False when the headers at the module's base are not a 64-bit PE image.
bool read_loaded_image(HMODULE module, loaded_image& image);

// Where a DWARF section lies in the file.
struct file_section {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

struct image_file {
    std::uint64_t preferred_base = 0;
    std::uint32_t time_stamp = 0;
    std::uint32_t size = 0;
    bool has_dwarf = false;
    bool has_codeview = false;
    codeview_id codeview{};
    // What finding a compilation unit's directory takes.
    file_section aranges, info, abbrev, str, line_str;
};

// How many bytes were read from `offset` on: fewer than `size` at the end of
// the file, 0 when it cannot be read.
std::uint32_t read_file_up_to(const wchar_t* path, std::uint64_t offset, void* buffer,
                              std::uint32_t size);

// False when the file cannot be read or is not a 64-bit PE image.
bool read_image_file(const wchar_t* path, image_file& file);

// Whether the file's code sections are the module's code in memory, as they
// are in the file or with its base relocations applied for where the module
// lies, and its debug sections the module's too: a rebuild that renames
// functions or moves lines may leave the code as it was. False when they
// differ, cannot be read, or no code section is found. `code_hash` is given
// a hash of the file's code and debug information, which tells one build
// from another.
bool file_holds_loaded_code(const wchar_t* path, HMODULE module, std::uint64_t& code_hash);

struct named_address {
    std::uint32_t rva = 0;
    std::string name;
};

// Where each section of a loaded module starts, from its base, in order.
std::vector<std::uint32_t> section_addresses(HMODULE module);

// The exported functions of a loaded module, copied, ordered by address;
// exports that forward to other modules hold no code and are left out.
std::vector<named_address> read_exports(HMODULE module);

// Every symbol of the file's COFF symbol table that names code, whatever its
// type: functions, and also import thunks and hand-written routines, which the
// table does not mark as functions. Ordered by address.
std::vector<named_address> read_code_symbols(const wchar_t* path);

void sort_by_address(std::vector<named_address>& symbols);

// The symbol at or nearest below `rva`, of several at one address the first;
// null when there is none.
const named_address* nearest_before(const std::vector<named_address>& symbols, std::uint32_t rva);

} // namespace quarn::tracesym::detail

#endif
