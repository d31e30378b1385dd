// The modules that resolved addresses lie in, each read once: entries are
// found by the module's handle and the identity of its image, and once a
// module was unloaded from that base, only for the same build of the same
// file loaded there again: another module, even another build of the same
// file, is read afresh. What a lookup reads of a module is copied into its
// entry, so that a warm lookup needs no reference on the module and makes no
// call into the loader: the loader's notice of an unload takes the module's
// entry out of use, and the entry is freed once no resolution that may have
// found it is still under way (entry_use), so that a program that loads and
// frees modules over and over keeps no more entries than it has modules.
#ifndef QUARN_TRACESYM_MODULE_CACHE_HPP
#define QUARN_TRACESYM_MODULE_CACHE_HPP

#include "pe_image.hpp"
#include "text_cache.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct backtrace_state;

namespace quarn::tracesym::detail {

struct compile_dir_table;

// Holds a reference on the module that contains an address, so that it stays
// loaded while its headers are read.
class module_ref {
public:
    explicit module_ref(const void* address);
    module_ref(const module_ref&) = delete;
    module_ref& operator=(const module_ref&) = delete;
    ~module_ref();
    HMODULE handle() const { return handle_; }

private:
    HMODULE handle_ = nullptr;
};

// The full name of the module's file; empty when it cannot be had.
std::wstring module_path(HMODULE module);
// The base name of a path, in UTF-8.
std::string base_name(const std::wstring& path);

// A module with a PDB may hold objects with DWARF too, such as those of
// MinGW's libraries linked into an MSVC-ABI program: each describes its own
// code.
enum class debug_format { none, dwarf, pdb, pdb_and_dwarf };

inline bool reads_dwarf(debug_format format)
{
    return format == debug_format::dwarf || format == debug_format::pdb_and_dwarf;
}

inline bool reads_pdb(debug_format format)
{
    return format == debug_format::pdb || format == debug_format::pdb_and_dwarf;
}

struct module_entry {
    module_entry() = default;
    module_entry(const module_entry&) = delete;
    module_entry& operator=(const module_entry&) = delete;
    ~module_entry();

    HMODULE handle = nullptr;
    std::wstring wide_path;
    // The wide path spelt for libbacktrace (wide_name.h), which keeps this
    // pointer and opens the file when first asked.
    std::string backtrace_name;
    std::string name;
    loaded_image image;
    image_file file;
    debug_format format = debug_format::none;
    // A hash of the code and debug information of the file that the debug
    // information is read from, where no CodeView record tells the build; 0
    // otherwise.
    std::uint64_t code_hash = 0;
    // How many modules had been unloaded from bases that share this one's
    // count when the entry was made or last found to hold the same build.
    std::uint32_t unloads_seen = 0;

    // Where the module lies: from handle up to end.
    std::uintptr_t end = 0;
    std::vector<named_address> exports;
    // For a module with a PDB, where its sections start.
    std::vector<std::uint32_t> section_rvas;

    // Names as they are shown (demangled, undecorated), by the address of the
    // name they come from.
    text_cache names;
    // File names joined with their compilation's directory, by the address of
    // the name they come from.
    text_cache files;
    // What DbgHelp answered, by the looked-up address: one frame, or the chain.
    text_cache pdb_frames;
    text_cache pdb_chains;

    // The COFF symbols that name code, read when first needed.
    std::mutex code_symbols_lock;
    std::atomic<bool> code_symbols_read{false};
    std::vector<named_address> code_symbols;

    // The first DWARF lookup reads the module's debug information, once, while
    // other threads wait for it instead of reading it too. The state is the
    // file's, shared by every entry of the same build of the same file
    // wherever it was loaded (dwarf_symbols.cpp), and kept for the process.
    std::mutex first_lookup;
    std::atomic<bool> dwarf_read{false};
    backtrace_state* dwarf = nullptr;

    // Read when a relative file name first needs its directory.
    std::mutex compile_dirs_lock;
    compile_dir_table* compile_dirs = nullptr;

    // Set when the loader's notice took the entry out of use; the entry is
    // then on the list of those to free, through `next_gone`.
    std::atomic<bool> gone{false};
    module_entry* next_gone = nullptr;
};

// While one lives on a thread, no entry that the thread found through
// module_at is freed: a resolution holds one from its module_at to the last
// use of what the entry holds. On its end, it frees the entries that no
// resolution under way can still hold.
class entry_use {
public:
    entry_use();
    entry_use(const entry_use&) = delete;
    entry_use& operator=(const entry_use&) = delete;
    ~entry_use();

private:
    std::uint64_t epoch_;
};

// The entry of a module held by a module_ref, valid while an entry_use lives.
// Throws std::bad_alloc.
module_entry& cached_module(HMODULE module, const std::wstring& path);

// The entry of the module that holds the address, null when none does; to be
// called while an entry_use lives. Once the module has been looked up, this
// takes no lock and calls no loader function. Throws std::bad_alloc.
module_entry* module_at(const void* address);

// The module's COFF symbols that name code, read at the first call.
const std::vector<named_address>& code_symbols(module_entry& module);

} // namespace quarn::tracesym::detail

#endif
