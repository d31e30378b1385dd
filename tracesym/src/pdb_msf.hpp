// The container of a PDB: an MSF file, whose streams are lists of blocks.
#ifndef QUARN_TRACESYM_PDB_MSF_HPP
#define QUARN_TRACESYM_PDB_MSF_HPP

#include <windows.h>

#include <cstdint>
#include <vector>

namespace quarn::tracesym::detail {

constexpr std::uint32_t dbi_stream = 3;

// Little-endian values of a stream's bytes; 0 past its end.
std::uint32_t u32(const std::vector<unsigned char>& data, std::size_t at);
std::uint16_t u16(const std::vector<unsigned char>& data, std::size_t at);

class file_handle {
public:
    explicit file_handle(const wchar_t* path);
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle();
    bool read(std::uint64_t offset, void* buffer, std::uint32_t size) const;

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
                                    std::uint32_t size) const;

private:
    bool read_directory();

    file_handle file_;
    bool ok_ = false;
    std::uint32_t block_size_ = 0;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::vector<std::uint32_t>> blocks_;
};

// A module of the DBI stream's list: the stream of its records, which holds
// its symbols, then its C11 lines, then its C13 lines, and their sizes.
struct dbi_module {
    std::uint16_t stream = 0;
    std::uint32_t symbols_size = 0;
    std::uint32_t c11_size = 0;
    std::uint32_t c13_size = 0;
};

// A module without a stream of records.
constexpr std::uint16_t no_stream = 0xFFFF;

// What the PDB's DBI stream lists.
struct dbi_contents {
    // False when the stream's header cannot be read: nothing else is known.
    bool has_header = false;
    // The stream of the public symbols' records.
    std::uint16_t publics_stream = 0;
    // The modules, in order; as many as can be read.
    std::vector<dbi_module> modules;
};

dbi_contents read_dbi(const msf_file& msf);

} // namespace quarn::tracesym::detail

#endif
