#include "pe_image.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarn::tracesym {

namespace {

const IMAGE_NT_HEADERS64* nt_headers(const unsigned char* base)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return nullptr;
    return nt;
}

// A data directory of the loaded image, when it lies inside the image.
const unsigned char* directory(const unsigned char* base, const IMAGE_NT_HEADERS64& nt,
                               unsigned index, std::uint32_t& size)
{
    if (index >= nt.OptionalHeader.NumberOfRvaAndSizes)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = nt.OptionalHeader.DataDirectory[index];
    if (entry.VirtualAddress == 0 || entry.Size == 0 ||
        std::uint64_t{entry.VirtualAddress} + entry.Size > nt.OptionalHeader.SizeOfImage)
        return nullptr;
    size = entry.Size;
    return base + entry.VirtualAddress;
}

bool read_at(HANDLE file, std::uint64_t offset, void* buffer, DWORD size)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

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
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Section names longer than eight bytes, such as the DWARF ones, are kept in
// the string table after the COFF symbols, which is not loaded with the image:
// the header holds "/offset".
std::string section_name(HANDLE file, const IMAGE_FILE_HEADER& header, const BYTE (&name)[8])
{
    if (name[0] != '/')
        return std::string(reinterpret_cast<const char*>(name),
                           strnlen(reinterpret_cast<const char*>(name), 8));
    if (header.PointerToSymbolTable == 0)
        return {};
    std::uint64_t offset = 0;
    for (int i = 1; i < 8 && name[i] != 0; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return {};
        offset = offset * 10 + (name[i] - '0');
    }
    char text[24] = {};
    const std::uint64_t table =
        header.PointerToSymbolTable + std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
    if (!read_at(file, table + offset, text, sizeof text - 1))
        return {};
    return text;
}

} // namespace

bool read_loaded_image(HMODULE module, loaded_image& image)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS64* const nt = nt_headers(base);
    if (nt == nullptr)
        return false;
    image.time_stamp = nt->FileHeader.TimeDateStamp;
    image.size = nt->OptionalHeader.SizeOfImage;
    image.has_codeview = false;
    std::uint32_t size = 0;
    const auto* entries = reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(
        directory(base, *nt, IMAGE_DIRECTORY_ENTRY_DEBUG, size));
    for (std::uint32_t i = 0; entries != nullptr && i < size / sizeof *entries; ++i) {
        const IMAGE_DEBUG_DIRECTORY& entry = entries[i];
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
            entry.SizeOfData < 4 ||
            std::uint64_t{entry.AddressOfRawData} + entry.SizeOfData > image.size)
            continue;
        if (std::memcmp(base + entry.AddressOfRawData, "RSDS", 4) == 0)
            image.has_codeview = true;
    }
    return true;
}

bool read_image_file(const wchar_t* path, image_file& file)
{
    const file_handle handle(open_for_reading(path));
    if (handle.get() == INVALID_HANDLE_VALUE)
        return false;
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!read_at(handle.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew <= 0 || !read_at(handle.get(), dos.e_lfanew, &nt, sizeof nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    file.preferred_base = nt.OptionalHeader.ImageBase;
    file.time_stamp = nt.FileHeader.TimeDateStamp;
    file.size = nt.OptionalHeader.SizeOfImage;
    file.has_dwarf = false;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    const std::uint64_t table = static_cast<std::uint64_t>(dos.e_lfanew) + sizeof(DWORD) +
                                sizeof(IMAGE_FILE_HEADER) + nt.FileHeader.SizeOfOptionalHeader;
    if (!sections.empty() &&
        !read_at(handle.get(), table, sections.data(),
                 static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER))))
        return false;
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const std::string name = section_name(handle.get(), nt.FileHeader, section.Name);
        const file_section where{section.PointerToRawData,
                                 std::min(section.SizeOfRawData, section.Misc.VirtualSize)};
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

bool read_file_at(const wchar_t* path, std::uint64_t offset, void* buffer, std::uint32_t size)
{
    const file_handle handle(open_for_reading(path));
    return handle.get() != INVALID_HANDLE_VALUE && read_at(handle.get(), offset, buffer, size);
}

bool nearest_export(HMODULE module, std::uint32_t rva, export_symbol& symbol)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const IMAGE_NT_HEADERS64* const nt = nt_headers(base);
    if (nt == nullptr)
        return false;
    std::uint32_t size = 0;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        directory(base, *nt, IMAGE_DIRECTORY_ENTRY_EXPORT, size));
    if (exports == nullptr)
        return false;
    const std::uint32_t image_size = nt->OptionalHeader.SizeOfImage;
    const auto fits = [image_size](std::uint32_t at, std::uint64_t count, std::size_t unit) {
        return at != 0 && at + count * unit <= image_size;
    };
    if (!fits(exports->AddressOfFunctions, exports->NumberOfFunctions, sizeof(DWORD)) ||
        (exports->NumberOfNames != 0 &&
         (!fits(exports->AddressOfNames, exports->NumberOfNames, sizeof(DWORD)) ||
          !fits(exports->AddressOfNameOrdinals, exports->NumberOfNames, sizeof(WORD)))))
        return false;
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto directory_start =
        static_cast<std::uint32_t>(reinterpret_cast<const unsigned char*>(exports) - base);

    std::uint32_t best = 0;
    DWORD best_index = 0;
    bool found = false;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        const std::uint32_t at = functions[i];
        const bool forwarder = at >= directory_start && at < directory_start + size;
        if (at == 0 || forwarder || at > rva || (found && at <= best))
            continue;
        best = at;
        best_index = i;
        found = true;
    }
    if (!found)
        return false;
    symbol.rva = best;
    symbol.name.clear();
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] != best_index || names[i] == 0 || names[i] >= image_size)
            continue;
        const char* const name = reinterpret_cast<const char*>(base + names[i]);
        symbol.name.assign(name, strnlen(name, image_size - names[i]));
        break;
    }
    if (symbol.name.empty())
        symbol.name = "#" + std::to_string(exports->Base + best_index);
    return true;
}

} // namespace quarn::tracesym
