/*
 * Reads the block structure of an MSF file and the module list of its DBI stream. Opening a file
 * checks its header, follows the block map to the stream directory, and keeps each stream's size
 * and block numbers. Reads of a stream then turn stream offsets into file offsets, block by block.
 * When the directory cannot be read the tables may be partly filled, so ok() has to be checked
 * before any stream is read. Integers are taken through bounds-checked readers, so short data
 * yields zeros.
 */
#include "pdb_msf.hpp"

#include <algorithm>
#include <cstring>

namespace quarn::tracesym::detail {

namespace {

// The literal is split because D is a hex digit and would otherwise be taken into the \x1a escape.
// With its closing zero it is exactly the 32 bytes compared.
constexpr char msf_magic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a"
                             "DS\0\0";
constexpr std::size_t magic_size = 32;
// Far beyond any real PDB: damaged sizes are not believed.
constexpr std::uint64_t most_bytes = std::uint64_t{1} << 32;
} // namespace

std::uint32_t u32(const std::vector<unsigned char>& data, std::size_t at)
{
    std::uint32_t value = 0;
    // Copied rather than cast, as `at` need not be aligned.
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

// A failed open is not reported here: the handle stays INVALID_HANDLE_VALUE, and read then returns
// false.
file_handle::file_handle(const wchar_t* path)
    : handle_(CreateFileW(path, GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

file_handle::~file_handle()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
}

// Sets the position each time, so no read depends on the one before; fewer bytes than asked for
// count as failure.
bool file_handle::read(std::uint64_t offset, void* buffer, std::uint32_t size) const
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    return handle_ != INVALID_HANDLE_VALUE &&
           SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) &&
           ReadFile(handle_, buffer, size, &read, nullptr) && read == size;
}

std::vector<unsigned char> msf_file::read(std::uint32_t stream, std::uint32_t offset,
                                          std::uint32_t size) const
{
    std::vector<unsigned char> data;
    // The size 0xFFFFFFFF marks a stream that does not exist.
    if (stream >= sizes_.size() || sizes_[stream] == 0xFFFFFFFFu || offset > sizes_[stream])
        return data;
    // The offset was checked above, so the subtraction cannot wrap. A caller may pass 0xFFFFFFFF
    // to get the rest of the stream.
    size = std::min(size, sizes_[stream] - offset);
    data.resize(size);
    // Each pass stops at a block's end, since the next block may lie anywhere in the file. With
    // 4096-byte blocks, 4000 bytes from offset 5000 are 3192 bytes from position 904 of block 1,
    // then 808 from the start of block 2.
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

bool msf_file::read_directory()
{
    unsigned char super[magic_size + 24];
    if (!file_.read(0, super, sizeof super) || std::memcmp(super, msf_magic, magic_size) != 0)
        return false;
    const std::vector<unsigned char> header(super + magic_size, super + sizeof super);
    block_size_ = u32(header, 0);
    const std::uint32_t directory_bytes = u32(header, 12);
    const std::uint32_t map_block = u32(header, 20);
    // The divisions here and in read need a block size other than 0. The directory is limited to
    // 2^32 / 16 bytes, 256 MiB, before memory is taken for it.
    if (block_size_ < 512 || block_size_ > 65536 || directory_bytes == 0 ||
        directory_bytes > most_bytes / 16)
        return false;
    const std::uint32_t directory_blocks = (directory_bytes + block_size_ - 1) / block_size_;
    std::vector<unsigned char> map(std::size_t{directory_blocks} * 4);
    // The block map is read as one run from its first block; it holds the numbers of the
    // directory's blocks, which may be scattered.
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
    // The directory holds the stream count, then a size for each stream, then the block numbers of
    // each stream in the same order.
    const std::uint32_t count = u32(directory, 0);
    if (count > directory_bytes / 4)
        return false;
    std::size_t at = 4 + std::size_t{count} * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = u32(directory, 4 + std::size_t{i} * 4);
        sizes_.push_back(size);
        const std::uint32_t used = size == 0xFFFFFFFFu ? 0 : (size + block_size_ - 1) / block_size_;
        // Checked before the list is allocated, so that a damaged size cannot ask for more entries
        // than the directory holds.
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

// The module list follows the 64-byte header directly. If only the list cannot be read, has_header
// is still true and the modules are empty.
dbi_contents read_dbi(const msf_file& msf)
{
    dbi_contents found;
    constexpr std::uint32_t dbi_header_size = 64;
    const std::vector<unsigned char> header = msf.read(dbi_stream, 0, dbi_header_size);
    if (header.size() != dbi_header_size)
        return found;
    found.has_header = true;
    found.publics_stream = u16(header, 20);
    const std::uint32_t modules_size = u32(header, 24);
    const std::vector<unsigned char> modules = msf.read(dbi_stream, dbi_header_size, modules_size);
    constexpr std::size_t module_fixed = 64;
    for (std::size_t at = 0; at + module_fixed <= modules.size();) {
        found.modules.push_back({u16(modules, at + 34), u32(modules, at + 36),
                                 u32(modules, at + 40), u32(modules, at + 44)});
        // Two names follow, each zero-terminated; the next entry starts at a
        // multiple of 4.
        std::size_t names = at + module_fixed;
        // The inner loop stops just past a name's zero, or at the end of the data.
        for (int i = 0; i < 2 && names < modules.size(); ++i)
            while (names < modules.size() && modules[names++] != 0) {
            }
        // For an entry at 0 with the names "a.obj" and "ab", `names` ends at 64 + 6 + 3 = 73 and
        // the next entry starts at 76.
        at = (names + 3) & ~std::size_t{3};
    }
    return found;
}

} // namespace quarn::tracesym::detail
