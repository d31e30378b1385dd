/*
 * Reads 64-bit PE images both as the loader mapped them and as they lie on disk, tells whether a
 * file holds the code that is loaded, and gives the names of code addresses. The functions that
 * take a path open the file for themselves, go through read_headers first where they need the
 * section table, and close it on return, so nothing is shared between calls. The check of loaded
 * code reads each code section from the file, applies the base relocations to that copy and
 * compares it with memory. Exports and COFF symbols both become lists of addresses from the
 * module's base and names, put in order by sort_by_address; nearest_before relies on that order.
 */
#include "pe_image.hpp"

#include "export_table.hpp"
#include "image_headers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarn::tracesym::detail {

namespace {

// A data directory of the loaded image, when it lies inside the image.
const unsigned char* directory(const unsigned char* base, const IMAGE_NT_HEADERS64& nt,
                               unsigned index, std::uint32_t& size)
{
    // An image may have fewer directories than the array in its header has room for; entries past
    // the count are not to be read as directories.
    if (index >= nt.OptionalHeader.NumberOfRvaAndSizes)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = nt.OptionalHeader.DataDirectory[index];
    // The sum is taken in 64 bits so that it cannot wrap: an address of 0xFFFFF000 with a size of
    // 0x2000 gives 0x100001000, which is refused, where 32 bits would give 0x1000.
    if (entry.VirtualAddress == 0 || entry.Size == 0 ||
        std::uint64_t{entry.VirtualAddress} + entry.Size > nt.OptionalHeader.SizeOfImage)
        return nullptr;
    // Set only on success; on null the caller's value stays as it was.
    size = entry.Size;
    return base + entry.VirtualAddress;
}

// How many bytes were read: fewer than `size` at the end of the file.
DWORD read_up_to(HANDLE file, std::uint64_t offset, void* buffer, DWORD size)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    // A failed seek or read counts as no bytes read, so callers need only compare the count with
    // what they wanted.
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN) ||
        !ReadFile(file, buffer, size, &read, nullptr))
        return 0;
    return read;
}

// All or nothing: a read cut short by the end of the file is a failure, though part of the buffer
// may have been written.
bool read_at(HANDLE file, std::uint64_t offset, void* buffer, DWORD size)
{
    return read_up_to(file, offset, buffer, size) == size;
}

// Owns a file handle and closes it at the end of the scope. It may hold INVALID_HANDLE_VALUE after
// a failed open, so users test get() before they read. It cannot be copied, since two owners would
// close the same handle twice.
class file_handle {
public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE open_for_reading(const wchar_t* path)
{
    // All three kinds of sharing are allowed, so the open does not fail merely because another
    // process holds the file open for writing or deletion.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Section names longer than eight bytes, such as the DWARF ones, are kept in
// the string table after the COFF symbols, which is not loaded with the image:
// the header holds "/offset".
std::string section_name(HANDLE file, const IMAGE_FILE_HEADER& header, const BYTE (&name)[8])
{
    // A short name fills its eight bytes without an ending zero when it is exactly eight long,
    // hence the bounded length.
    if (name[0] != '/')
        return std::string(reinterpret_cast<const char*>(name),
                           strnlen(reinterpret_cast<const char*>(name), 8));
    if (header.PointerToSymbolTable == 0)
        return {};
    std::uint64_t offset = 0;
    // The decimal digits end at a zero or at the eighth byte: "/123" gives 1, 12, then 123. Any
    // other character makes the name unknown, which is an empty string.
    for (int i = 1; i < 8 && name[i] != 0; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return {};
        offset = offset * 10 + (name[i] - '0');
    }
    // A name near the end of the file has fewer bytes after it.
    char text[24] = {};
    const std::uint64_t table =
        header.PointerToSymbolTable + std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
    // One byte less than the buffer is asked for, so 23 at most. A name counts only if its ending
    // zero is among the bytes read, so one longer than 22 characters comes back empty rather than
    // cut.
    const DWORD read = read_up_to(file, table + offset, text, sizeof text - 1);
    const std::size_t length = strnlen(text, read);
    return length < read ? std::string(text, length) : std::string();
}

// The "RSDS" signature and the identity after it. The path of the PDB follows these bytes in the
// record and is not counted here.
constexpr std::uint32_t codeview_record_size = 4 + sizeof(codeview_id);

struct file_headers {
    IMAGE_NT_HEADERS64 nt;
    std::vector<IMAGE_SECTION_HEADER> sections;
};

// Fills the headers and the section table, or returns false for a file that is cut short or is not
// a 64-bit image. The contents of `headers` mean nothing after a failure.
bool read_headers(HANDLE file, file_headers& headers)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64& nt = headers.nt;
    if (!read_at(file, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew <= 0 || !read_at(file, dos.e_lfanew, &nt, sizeof nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    headers.sections.resize(nt.FileHeader.NumberOfSections);
    // The section table starts after the optional header at the size the file states, which can
    // differ from the size of the structure read above.
    const std::uint64_t table = static_cast<std::uint64_t>(dos.e_lfanew) + sizeof(DWORD) +
                                sizeof(IMAGE_FILE_HEADER) + nt.FileHeader.SizeOfOptionalHeader;
    return headers.sections.empty() ||
           read_at(file, table, headers.sections.data(),
                   static_cast<DWORD>(headers.sections.size() * sizeof(IMAGE_SECTION_HEADER)));
}

// The bytes of a section that come from the file when it is loaded.
std::uint32_t loaded_size(const IMAGE_SECTION_HEADER& section)
{
    // Example: 0x200 bytes in the file for a virtual size of 0x1A3 give 0x1A3, as the rest is
    // padding to the file's alignment; with a virtual size of 0x1000 they give 0x200, as the
    // loader fills the rest with zeros.
    return section.Misc.VirtualSize == 0
               ? section.SizeOfRawData
               : std::min(section.SizeOfRawData, section.Misc.VirtualSize);
}

// A data directory of the file, read from where its sections put it.
bool read_directory(HANDLE file, const file_headers& headers, unsigned index,
                    std::vector<unsigned char>& data)
{
    data.clear();
    // A directory that is absent is a success with empty data; false is kept for one that is
    // stated but cannot be read.
    if (index >= headers.nt.OptionalHeader.NumberOfRvaAndSizes)
        return true;
    const IMAGE_DATA_DIRECTORY& entry = headers.nt.OptionalHeader.DataDirectory[index];
    if (entry.VirtualAddress == 0 || entry.Size == 0)
        return true;
    for (const IMAGE_SECTION_HEADER& section : headers.sections) {
        // For a section that starts after the directory this difference wraps to a huge number;
        // the first test below rejects that section before the value is used. Otherwise a
        // directory at 0x5020 in a section at 0x5000 starts 0x20 bytes into the section's raw
        // data.
        const std::uint64_t start = entry.VirtualAddress - std::uint64_t{section.VirtualAddress};
        if (entry.VirtualAddress < section.VirtualAddress ||
            start + entry.Size > loaded_size(section))
            continue;
        data.resize(entry.Size);
        return read_at(file, section.PointerToRawData + start, data.data(), entry.Size);
    }
    return false;
}

// Finds the identity in the file itself, so it looks the record up by its file offset, where
// read_loaded_image uses the record's address in memory. The first usable record wins, and `id` is
// untouched when there is none.
bool read_codeview(HANDLE file, const file_headers& headers, codeview_id& id)
{
    std::vector<unsigned char> directory;
    if (!read_directory(file, headers, IMAGE_DIRECTORY_ENTRY_DEBUG, directory))
        return false;
    for (std::size_t at = 0; at + sizeof(IMAGE_DEBUG_DIRECTORY) <= directory.size();
         at += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        IMAGE_DEBUG_DIRECTORY entry;
        std::memcpy(&entry, directory.data() + at, sizeof entry);
        unsigned char record[codeview_record_size];
        if (entry.Type == IMAGE_DEBUG_TYPE_CODEVIEW && entry.SizeOfData >= sizeof record &&
            read_at(file, entry.PointerToRawData, record, sizeof record) &&
            std::memcmp(record, "RSDS", 4) == 0) {
            std::memcpy(id.data(), record + 4, id.size());
            return true;
        }
    }
    return false;
}

// Applies the relocations that fall in a section's code, read from the file,
// as the loader did for a module placed `delta` bytes from its preferred
// base. False for a damaged table, a relocation that reaches over the
// section's edge, or one of a kind that 64-bit images do not use.
bool relocate(std::vector<unsigned char>& code, std::uint32_t section_rva,
              const std::vector<unsigned char>& table, std::uint64_t delta)
{
    const std::uint64_t begin = section_rva;
    const std::uint64_t end = begin + code.size();
    for (std::size_t at = 0; at + sizeof(IMAGE_BASE_RELOCATION) <= table.size();) {
        IMAGE_BASE_RELOCATION block;
        std::memcpy(&block, table.data() + at, sizeof block);
        // A block smaller than its own header would keep the loop from moving on, and one longer
        // than what is left would lead it past the table.
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > table.size() - at)
            return false;
        for (std::size_t entry = at + sizeof block; entry + 2 <= at + block.SizeOfBlock;
             entry += 2) {
            // The high four bits are the kind and the low twelve the offset in the block's page:
            // 0xA010 in a block for 0x1000 is kind 10, a 64-bit address, at 0x1010.
            const unsigned value = table[entry] | table[entry + 1] << 8;
            const unsigned type = value >> 12;
            const std::uint64_t rva = std::uint64_t{block.VirtualAddress} + (value & 0xFFF);
            // Entries of this kind only pad a block to its alignment and change nothing.
            if (type == IMAGE_REL_BASED_ABSOLUTE)
                continue;
            if (type != IMAGE_REL_BASED_DIR64 && type != IMAGE_REL_BASED_HIGHLOW)
                return false;
            const std::uint64_t width = type == IMAGE_REL_BASED_DIR64 ? 8 : 4;
            // The table covers the whole image, so fields that lie wholly before or after this
            // section are passed over.
            if (rva + width <= begin || rva >= end)
                continue;
            if (rva < begin || rva + width > end)
                return false;
            unsigned char* const field = code.data() + (rva - begin);
            // Starts as zero so that a four-byte field is widened correctly; the copy back then
            // keeps its low four bytes. With a delta of 0x10000000, 0x140001234 becomes
            // 0x150001234. A module placed below its preferred base has a delta that wraps, and
            // the unsigned sum still comes out right.
            std::uint64_t moved = 0;
            std::memcpy(&moved, field, width);
            moved += delta;
            std::memcpy(field, &moved, width);
        }
        at += block.SizeOfBlock;
    }
    return true;
}

// Whether every page of the range may be read: a module's code sections
// are, unless their characteristics say otherwise.
bool is_readable(const unsigned char* start, std::uint32_t size)
{
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const unsigned char* const end = start + size;
    for (const unsigned char* at = start; at < end;) {
        MEMORY_BASIC_INFORMATION region;
        // Touching a guard page would raise an exception and clear its guard, so such a page
        // counts as unreadable although its protection allows reading.
        if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
            (region.Protect & readable) == 0 || (region.Protect & PAGE_GUARD) != 0)
            return false;
        // One query describes a run of pages with the same attributes, so the walk goes on from
        // the end of that run. An empty range is readable without a query.
        at = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

// FNV-1a taken eight bytes at a time, continued from `hash`: a module's
// debug information can be tens of megabytes.
std::uint64_t hashed(std::uint64_t hash, const unsigned char* bytes, std::size_t size)
{
    std::size_t i = 0;
    // Bytes left over after the last whole word are mixed in one by one. The result therefore
    // depends on how the data is split between calls, unless each call but the last takes a
    // multiple of eight bytes.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * 0x100000001b3u;
    }
    for (; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    return hash;
}

// Compares a code section of the file with memory, first as it stands and then relocated. The
// bounds and the pages' protection are checked before memory is read, since the section table is
// the file's and may not fit the loaded module.
bool section_is_loaded(HANDLE file, const IMAGE_SECTION_HEADER& section, const unsigned char* base,
                       std::uint32_t image_size, const std::vector<unsigned char>& relocations,
                       std::uint64_t delta, std::uint64_t& code_hash)
{
    const std::uint32_t size = loaded_size(section);
    const unsigned char* const loaded = base + section.VirtualAddress;
    if (std::uint64_t{section.VirtualAddress} + size > image_size || !is_readable(loaded, size))
        return false;
    std::vector<unsigned char> code(size);
    if (size != 0 && !read_at(file, section.PointerToRawData, code.data(), size))
        return false;
    // Hashed before relocation, so that the hash is that of the file's bytes and the same build
    // gives the same value at whatever base it is loaded.
    code_hash = hashed(code_hash, code.data(), code.size());
    // Wine maps a program loaded as a module away from its preferred base
    // without relocating it.
    if (std::memcmp(code.data(), loaded, size) == 0)
        return true;
    // At the preferred base there is nothing to relocate, so a difference is final.
    return delta != 0 && relocate(code, section.VirtualAddress, relocations, delta) &&
           std::memcmp(code.data(), loaded, size) == 0;
}

// A debug section, which the loader maps like the others but which no base
// relocation touches: DWARF's addresses are those of the preferred base. It
// is compared a part at a time, for it can be large.
bool debug_section_is_loaded(HANDLE file, const IMAGE_SECTION_HEADER& section,
                             const unsigned char* base, std::uint64_t& code_hash)
{
    const std::uint32_t size = loaded_size(section);
    const unsigned char* const loaded = base + section.VirtualAddress;
    if (!is_readable(loaded, size))
        return false;
    // One mebibyte is a multiple of eight, so hashing part by part gives the same value as hashing
    // the section at once; another part size must keep to that.
    std::vector<unsigned char> part(std::min<std::uint32_t>(size, 1u << 20));
    for (std::uint32_t at = 0; at < size;) {
        const auto length = static_cast<DWORD>(std::min<std::size_t>(size - at, part.size()));
        if (!read_at(file, std::uint64_t{section.PointerToRawData} + at, part.data(), length) ||
            std::memcmp(part.data(), loaded + at, length) != 0)
            return false;
        code_hash = hashed(code_hash, part.data(), length);
        at += length;
    }
    return true;
}

// Whether the loader maps the section into the image, as it maps the debug
// sections that ld and lld give an address.
bool is_mapped(const IMAGE_SECTION_HEADER& section, std::uint32_t image_size)
{
    // The bound also serves debug_section_is_loaded, which reads memory at the section's address
    // without checking it against the image's size itself.
    return section.VirtualAddress != 0 &&
           std::uint64_t{section.VirtualAddress} + loaded_size(section) <= image_size;
}

} // namespace

// Takes the identity of a module from its mapped headers, without opening a file. False only when
// the module has no headers that can be used; a missing debug directory just leaves both flags
// false.
bool read_loaded_image(HMODULE module, loaded_image& image)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS64* const nt = shared::loaded_nt_headers(base);
    if (nt == nullptr)
        return false;
    image.time_stamp = nt->FileHeader.TimeDateStamp;
    image.size = nt->OptionalHeader.SizeOfImage;
    image.has_codeview = false;
    image.names_pdb = false;
    std::uint32_t size = 0;
    const auto* entries = reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(
        directory(base, *nt, IMAGE_DIRECTORY_ENTRY_DEBUG, size));
    for (std::uint32_t i = 0; entries != nullptr && i < size / sizeof *entries; ++i) {
        const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
            std::uint64_t{entry.AddressOfRawData} + entry.SizeOfData > image.size)
            continue;
        const unsigned char* const record = base + entry.AddressOfRawData;
        if (entry.SizeOfData >= codeview_record_size && std::memcmp(record, "RSDS", 4) == 0) {
            image.has_codeview = true;
            std::memcpy(image.codeview.data(), record + 4, image.codeview.size());
            // The byte after the fixed part is the first of the PDB's path. It is read only when
            // the record is longer than that part, and a zero there means an empty path.
            image.names_pdb =
                entry.SizeOfData > codeview_record_size && record[codeview_record_size] != '\0';
        }
    }
    return true;
}

// Gathers what identifies a file and where its DWARF sections lie, as offsets in the file. False
// leaves `file` untouched. A missing DWARF section leaves its field as the caller passed it, so
// only `has_dwarf` tells whether `info` was set.
bool read_image_file(const wchar_t* path, image_file& file)
{
    const file_handle handle(open_for_reading(path));
    file_headers headers;
    if (handle.get() == INVALID_HANDLE_VALUE || !read_headers(handle.get(), headers))
        return false;
    const IMAGE_NT_HEADERS64& nt = headers.nt;
    file.preferred_base = nt.OptionalHeader.ImageBase;
    file.time_stamp = nt.FileHeader.TimeDateStamp;
    file.size = nt.OptionalHeader.SizeOfImage;
    file.has_dwarf = false;
    file.has_codeview = read_codeview(handle.get(), headers, file.codeview);
    for (const IMAGE_SECTION_HEADER& section : headers.sections) {
        const std::string name = section_name(handle.get(), nt.FileHeader, section.Name);
        const file_section where{section.PointerToRawData, loaded_size(section)};
        if (name == ".debug_info") {
            file.has_dwarf = true;
            file.info = where;
        } else if (name == ".debug_aranges") {
            file.aranges = where;
        } else if (name == ".debug_abbrev") {
            file.abbrev = where;
        } else if (name == ".debug_str") {
            file.str = where;
        } else if (name == ".debug_line_str") {
            file.line_str = where;
        }
    }
    return true;
}

// Compares the file with the module in memory, section by section in the order of the file's
// table, and hashes what it read from the file. Code sections and mapped debug sections take part;
// other data does not. The hash covers all of them only when the answer is true, since the first
// mismatch ends the walk.
bool file_holds_loaded_code(const wchar_t* path, HMODULE module, std::uint64_t& code_hash)
{
    code_hash = 0xcbf29ce484222325u;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS64* const nt = shared::loaded_nt_headers(base);
    const file_handle handle(open_for_reading(path));
    file_headers headers;
    if (nt == nullptr || handle.get() == INVALID_HANDLE_VALUE ||
        !read_headers(handle.get(), headers))
        return false;
    std::vector<unsigned char> relocations;
    if (!read_directory(handle.get(), headers, IMAGE_DIRECTORY_ENTRY_BASERELOC, relocations))
        return false;
    // Uses the preferred base from the file, because the loader may write the actual base into the
    // header it mapped.
    const std::uint64_t delta =
        reinterpret_cast<std::uintptr_t>(module) - headers.nt.OptionalHeader.ImageBase;
    const std::uint32_t image_size = nt->OptionalHeader.SizeOfImage;
    bool any_code = false;
    for (const IMAGE_SECTION_HEADER& section : headers.sections) {
        if ((section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) != 0) {
            if (!section_is_loaded(handle.get(), section, base, image_size, relocations, delta,
                                   code_hash))
                return false;
            any_code = true;
        } else if (is_mapped(section, image_size) &&
                   section_name(handle.get(), headers.nt.FileHeader, section.Name)
                           .rfind(".debug_", 0) == 0 &&
                   !debug_section_is_loaded(handle.get(), section, base, code_hash)) {
            return false;
        }
    }
    // A file without a code section is no match, as nothing was compared that could show it to be
    // the module's.
    return any_code;
}

// Returns how many bytes were read: 0 when the file cannot be opened or read or the offset is past
// its end, and fewer than `size` when the file ends first.
std::uint32_t read_file_up_to(const wchar_t* path, std::uint64_t offset, void* buffer,
                              std::uint32_t size)
{
    const file_handle handle(open_for_reading(path));
    return handle.get() == INVALID_HANDLE_VALUE ? 0
                                                : read_up_to(handle.get(), offset, buffer, size);
}

// Entry i is the address of section i + 1, as PDB and COFF records count sections from 1. Empty
// when the module's headers cannot be used.
std::vector<std::uint32_t> section_addresses(HMODULE module)
{
    std::vector<std::uint32_t> addresses;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS64* const nt = shared::loaded_nt_headers(base);
    if (nt == nullptr)
        return addresses;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        addresses.push_back(section->VirtualAddress);
    return addresses;
}

std::vector<named_address> read_exports(HMODULE module)
{
    std::vector<named_address> symbols;
    const shared::export_table exports(module);
    // An export's first name, by the index of its function.
    std::vector<std::string> first_names(exports.function_count());
    // Goes from the last name to the first so that the earliest one is written last and stays: if
    // names 3 and 7 both stand for function 2, 7 is stored and then replaced by 3.
    for (std::uint32_t i = exports.name_count(); i-- > 0;) {
        std::uint32_t function = 0;
        std::size_t length = 0;
        const char* const name = exports.name(i, function, length);
        if (name != nullptr && function < first_names.size())
            first_names[function].assign(name, length);
    }
    for (std::uint32_t i = 0; i < exports.function_count(); ++i) {
        // A zero address marks an ordinal that is not in use.
        const std::uint32_t at = exports.function_rva(i);
        if (at == 0)
            continue;
        std::string name = std::move(first_names[i]);
        // An export without a name is shown by its ordinal: index 4 with an ordinal base of 1
        // gives "#5".
        if (name.empty())
            name = "#" + std::to_string(exports.ordinal_base() + i);
        symbols.push_back({at, std::move(name)});
    }
    sort_by_address(symbols);
    return symbols;
}

namespace {

// A symbol's name: in the record when it fits in eight bytes, else in the
// string table that follows the records.
std::string symbol_name(const IMAGE_SYMBOL& symbol, const std::vector<unsigned char>& strings)
{
    if (symbol.N.Name.Short != 0)
        return std::string(reinterpret_cast<const char*>(symbol.N.ShortName),
                           strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8));
    // The offset counts from the start of the string table, its four-byte size field included;
    // `strings` holds that field too, so the offset indexes it directly.
    const std::uint32_t at = symbol.N.Name.Long;
    if (at >= strings.size())
        return {};
    const char* const name = reinterpret_cast<const char*>(strings.data() + at);
    // Bounded by what is left of the table, for the last name may lack its ending zero.
    return std::string(name, strnlen(name, strings.size() - at));
}

// Tells whether a symbol stands for a place in executable code. Numbers of zero and below are
// undefined, absolute or debugging symbols, which have no section, and valid ones count from 1.
bool names_code(const IMAGE_SYMBOL& symbol, const std::vector<IMAGE_SECTION_HEADER>& sections)
{
    if (symbol.SectionNumber <= 0 ||
        static_cast<std::size_t>(symbol.SectionNumber) > sections.size())
        return false;
    const IMAGE_SECTION_HEADER& section = sections[symbol.SectionNumber - 1];
    if ((section.Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0)
        return false;
    // A section's own symbol carries its definition in an auxiliary record;
    // a static function carries one too, of its function, and its type says
    // it is one.
    const bool function = ((symbol.Type >> 4) & 3) == IMAGE_SYM_DTYPE_FUNCTION;
    const bool section_symbol =
        symbol.StorageClass == IMAGE_SYM_CLASS_STATIC && symbol.NumberOfAuxSymbols > 0 && !function;
    return !section_symbol && (symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL ||
                               symbol.StorageClass == IMAGE_SYM_CLASS_STATIC ||
                               symbol.StorageClass == IMAGE_SYM_CLASS_LABEL);
}

} // namespace

// Reads the COFF symbol table, which is not mapped with the image, so it must come from the file.
// The answer is empty when the table is absent, too large or cut short, and sorted by address
// otherwise.
std::vector<named_address> read_code_symbols(const wchar_t* path)
{
    std::vector<named_address> symbols;
    const file_handle handle(open_for_reading(path));
    file_headers headers;
    if (handle.get() == INVALID_HANDLE_VALUE || !read_headers(handle.get(), headers))
        return symbols;
    const IMAGE_FILE_HEADER& file = headers.nt.FileHeader;
    const std::uint64_t table = file.PointerToSymbolTable;
    // Far more than any module has: a damaged header is not believed.
    constexpr std::uint32_t most_symbols = 1u << 24;
    if (table == 0 || file.NumberOfSymbols == 0 || file.NumberOfSymbols > most_symbols)
        return symbols;
    std::vector<IMAGE_SYMBOL> records(file.NumberOfSymbols);
    const std::uint64_t strings_at =
        table + std::uint64_t{file.NumberOfSymbols} * sizeof(IMAGE_SYMBOL);
    std::uint32_t strings_size = 0;
    if (!read_at(handle.get(), table, records.data(),
                 static_cast<DWORD>(records.size() * sizeof(IMAGE_SYMBOL))) ||
        !read_at(handle.get(), strings_at, &strings_size, sizeof strings_size) ||
        strings_size > (1u << 28))
        return symbols;
    std::vector<unsigned char> strings(strings_size);
    // The stated size includes its own four bytes, so 4 or less means that there are no strings,
    // which is no failure.
    if (strings_size > 4 && !read_at(handle.get(), strings_at, strings.data(), strings_size))
        return symbols;
    // Auxiliary records take up places in the same array but are not symbols: after record 5 with
    // two of them, the next symbol is record 8.
    for (std::size_t i = 0; i < records.size(); i += 1 + records[i].NumberOfAuxSymbols) {
        const IMAGE_SYMBOL& record = records[i];
        if (!names_code(record, headers.sections))
            continue;
        std::string name = symbol_name(record, strings);
        // Sections' names (".text") mark where an object's code starts, which
        // names nothing.
        if (!name.empty() && name[0] != '.')
            symbols.push_back(
                {headers.sections[record.SectionNumber - 1].VirtualAddress + record.Value,
                 std::move(name)});
    }
    sort_by_address(symbols);
    return symbols;
}

// The sort is stable, so names at one address stay in the order they were added; nearest_before
// depends on this to give the first of them.
void sort_by_address(std::vector<named_address>& symbols)
{
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const named_address& a, const named_address& b) { return a.rva < b.rva; });
}

// Needs symbols sorted by address. It sets no limit on the distance, so a match can lie far before
// `rva`, and the pointer is good only while the vector is unchanged. Null when every symbol starts
// after `rva` or there is none.
const named_address* nearest_before(const std::vector<named_address>& symbols, std::uint32_t rva)
{
    auto after = std::upper_bound(
        symbols.begin(), symbols.end(), rva,
        [](std::uint32_t value, const named_address& symbol) { return value < symbol.rva; });
    if (after == symbols.begin())
        return nullptr;
    // Of several names at one address, the first.
    const std::uint32_t at = (after - 1)->rva;
    // With symbols at 0x10, 0x20, 0x20 and 0x30 and an `rva` of 0x25, the search stops at 0x30,
    // and these steps go back over both at 0x20 to the earlier one.
    while (after != symbols.begin() && (after - 1)->rva == at)
        --after;
    return &*after;
}

} // namespace quarn::tracesym::detail
