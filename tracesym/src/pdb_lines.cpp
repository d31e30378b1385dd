#include "pdb_lines.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quarn::tracesym::detail {

namespace {

constexpr char msf_magic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a"
                             "DS\0\0";
constexpr std::size_t magic_size = 32;
// Far beyond any real PDB: damaged sizes are not believed.
constexpr std::uint64_t most_bytes = std::uint64_t{1} << 32;
constexpr std::uint32_t dbi_stream = 3;
constexpr std::uint32_t debug_s_lines = 0xF2;
constexpr std::uint16_t lines_have_columns = 0x1;

std::uint32_t u32(const std::vector<unsigned char>& data, std::size_t at)
{
    std::uint32_t value = 0;
    if (at + 4 <= data.size())
        std::memcpy(&value, data.data() + at, 4);
    return value;
}

std::uint16_t u16(const std::vector<unsigned char>& data, std::size_t at)
{
    std::uint16_t value = 0;
    if (at + 2 <= data.size())
        std::memcpy(&value, data.data() + at, 2);
    return value;
}

class file_handle {
public:
    explicit file_handle(const wchar_t* path)
        : handle_(CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    bool read(std::uint64_t offset, void* buffer, std::uint32_t size) const
    {
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(offset);
        DWORD read = 0;
        return handle_ != INVALID_HANDLE_VALUE &&
               SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) &&
               ReadFile(handle_, buffer, size, &read, nullptr) && read == size;
    }

private:
    HANDLE handle_;
};

// The streams of an MSF file: each is a list of blocks, listed in the
// stream directory, whose blocks the block map lists.
class msf_file {
public:
    explicit msf_file(const wchar_t* path) : file_(path) { ok_ = read_directory(); }
    bool ok() const { return ok_; }

    // `size` bytes of a stream from `offset`, cut at its end; empty when
    // they cannot be read.
    std::vector<unsigned char> read(std::uint32_t stream, std::uint32_t offset,
                                    std::uint32_t size) const
    {
        std::vector<unsigned char> data;
        if (stream >= sizes_.size() || sizes_[stream] == 0xFFFFFFFFu || offset > sizes_[stream])
            return data;
        size = std::min(size, sizes_[stream] - offset);
        data.resize(size);
        for (std::uint32_t done = 0; done < size;) {
            const std::uint32_t at = offset + done;
            const std::uint32_t index = at / block_size_;
            const std::uint32_t within = at % block_size_;
            const std::uint32_t part = std::min(size - done, block_size_ - within);
            if (index >= blocks_[stream].size() ||
                !file_.read(std::uint64_t{blocks_[stream][index]} * block_size_ + within,
                            data.data() + done, part))
                return {};
            done += part;
        }
        return data;
    }

private:
    bool read_directory()
    {
        unsigned char super[magic_size + 24];
        if (!file_.read(0, super, sizeof super) || std::memcmp(super, msf_magic, magic_size) != 0)
            return false;
        const std::vector<unsigned char> header(super + magic_size, super + sizeof super);
        block_size_ = u32(header, 0);
        const std::uint32_t directory_bytes = u32(header, 12);
        const std::uint32_t map_block = u32(header, 20);
        if (block_size_ < 512 || block_size_ > 65536 || directory_bytes == 0 ||
            directory_bytes > most_bytes / 16)
            return false;
        const std::uint32_t directory_blocks = (directory_bytes + block_size_ - 1) / block_size_;
        std::vector<unsigned char> map(std::size_t{directory_blocks} * 4);
        if (!file_.read(std::uint64_t{map_block} * block_size_, map.data(),
                        static_cast<std::uint32_t>(map.size())))
            return false;
        std::vector<unsigned char> directory(directory_bytes);
        for (std::uint32_t i = 0; i < directory_blocks; ++i) {
            const std::uint32_t part = std::min(block_size_, directory_bytes - i * block_size_);
            if (!file_.read(std::uint64_t{u32(map, i * 4)} * block_size_,
                            directory.data() + std::size_t{i} * block_size_, part))
                return false;
        }
        const std::uint32_t count = u32(directory, 0);
        if (count > directory_bytes / 4)
            return false;
        std::size_t at = 4 + std::size_t{count} * 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t size = u32(directory, 4 + std::size_t{i} * 4);
            sizes_.push_back(size);
            const std::uint32_t used =
                size == 0xFFFFFFFFu ? 0 : (size + block_size_ - 1) / block_size_;
            if (at + std::size_t{used} * 4 > directory.size())
                return false;
            std::vector<std::uint32_t> blocks(used);
            for (std::uint32_t b = 0; b < used; ++b)
                blocks[b] = u32(directory, at + std::size_t{b} * 4);
            at += std::size_t{used} * 4;
            blocks_.push_back(std::move(blocks));
        }
        return true;
    }

    file_handle file_;
    bool ok_ = false;
    std::uint32_t block_size_ = 0;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::vector<std::uint32_t>> blocks_;
};

// The line records of one module, from its C13 subsections: each
// DEBUG_S_LINES subsection holds blocks of records of one file, in address
// order, each block's records followed by as many column records when the
// subsection's flags say so. Only what DbgHelp does not answer is kept: the
// later records at a repeated address, and the records with columns.
void add_records(const std::vector<unsigned char>& c13,
                 const std::vector<std::uint32_t>& section_rvas, pdb_line_records& found)
{
    for (std::size_t at = 0; at + 8 <= c13.size();) {
        const std::uint32_t kind = u32(c13, at);
        const std::uint32_t length = u32(c13, at + 4);
        const std::size_t start = at + 8;
        const std::size_t end = std::min(c13.size(), start + std::size_t{length});
        at = start + ((std::size_t{length} + 3) & ~std::size_t{3});
        if (kind != debug_s_lines || end < start + 12)
            continue;
        const std::uint32_t offset = u32(c13, start);
        const std::uint16_t segment = u16(c13, start + 4);
        const bool has_columns = (u16(c13, start + 6) & lines_have_columns) != 0;
        if (segment == 0 || segment > section_rvas.size())
            continue;
        const std::uint32_t base = section_rvas[segment - 1] + offset;
        const std::uint32_t record_size = has_columns ? 12 : 8;
        for (std::size_t block = start + 12; block + 12 <= end;) {
            const std::uint32_t lines = u32(c13, block + 4);
            const std::uint32_t size = u32(c13, block + 8);
            if (size < 12 || block + size > end || lines > (size - 12) / record_size)
                break;
            const std::size_t columns = block + 12 + std::size_t{lines} * 8;
            std::uint32_t previous = 0;
            for (std::uint32_t i = 0; i < lines; ++i) {
                const std::size_t record = block + 12 + std::size_t{i} * 8;
                const std::uint32_t rva = base + u32(c13, record);
                const unsigned line = u32(c13, record + 4) & 0xFFFFFFu;
                const unsigned column = has_columns ? u16(c13, columns + std::size_t{i} * 4) : 0;
                if (i > 0 && rva == previous)
                    found.repeated.push_back({rva, line, column});
                if (has_columns)
                    found.columns.push_back({rva, line, column});
                previous = rva;
            }
            block += size;
        }
    }
}

// Of the records at one address, the last; with `with_column`, only those
// that have one.
std::vector<line_record> last_at_each(std::vector<line_record> records, bool with_column)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const line_record& a, const line_record& b) { return a.rva < b.rva; });
    std::vector<line_record> last;
    for (const line_record& record : records) {
        if (!last.empty() && last.back().rva == record.rva)
            last.back() = record;
        else
            last.push_back(record);
    }
    if (with_column)
        last.erase(std::remove_if(last.begin(), last.end(),
                                  [](const line_record& record) { return record.column == 0; }),
                   last.end());
    return last;
}

const line_record* record_at(const std::vector<line_record>& records, std::uint32_t rva)
{
    const auto found = std::lower_bound(
        records.begin(), records.end(), rva,
        [](const line_record& record, std::uint32_t value) { return record.rva < value; });
    return found != records.end() && found->rva == rva ? &*found : nullptr;
}

} // namespace

pdb_line_records read_line_records(const wchar_t* pdb_path,
                                   const std::vector<std::uint32_t>& section_rvas)
{
    pdb_line_records found;
    const msf_file msf(pdb_path);
    if (!msf.ok())
        return found;
    constexpr std::uint32_t dbi_header_size = 64;
    const std::vector<unsigned char> header = msf.read(dbi_stream, 0, dbi_header_size);
    if (header.size() != dbi_header_size)
        return found;
    const std::uint32_t modules_size = u32(header, 24);
    const std::vector<unsigned char> modules = msf.read(dbi_stream, dbi_header_size, modules_size);
    constexpr std::size_t module_fixed = 64;
    for (std::size_t at = 0; at + module_fixed <= modules.size();) {
        const std::uint16_t stream = u16(modules, at + 34);
        const std::uint32_t symbols = u32(modules, at + 36);
        const std::uint32_t c11 = u32(modules, at + 40);
        const std::uint32_t c13 = u32(modules, at + 44);
        // Two names follow, each zero-terminated; the next entry starts at a
        // multiple of 4.
        std::size_t names = at + module_fixed;
        for (int i = 0; i < 2 && names < modules.size(); ++i)
            while (names < modules.size() && modules[names++] != 0) {
            }
        at = (names + 3) & ~std::size_t{3};
        if (stream == 0xFFFF || c13 == 0)
            continue;
        add_records(msf.read(stream, symbols + c11, c13), section_rvas, found);
    }
    found.repeated = last_at_each(std::move(found.repeated), false);
    found.columns = last_at_each(std::move(found.columns), true);
    return found;
}

unsigned repeated_line_at(const pdb_line_records& records, std::uint32_t rva)
{
    const line_record* const found = record_at(records.repeated, rva);
    return found != nullptr ? found->line : 0;
}

unsigned column_at(const pdb_line_records& records, std::uint32_t rva, unsigned line)
{
    const line_record* const found = record_at(records.columns, rva);
    return found != nullptr && found->line == line ? found->column : 0;
}

} // namespace quarn::tracesym::detail
