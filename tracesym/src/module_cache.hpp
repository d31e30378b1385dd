// The modules that resolved addresses lie in, each read once: entries are
// found by the module's handle and the identity of its image, and once a
// module was unloaded from that base, only for the same build of the same
// file loaded there again: another module, even another build of the same
// file, is read afresh.
#ifndef QUARN_TRACESYM_MODULE_CACHE_HPP
#define QUARN_TRACESYM_MODULE_CACHE_HPP

#include "pe_image.hpp"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct backtrace_state;

namespace quarn::tracesym {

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

enum class debug_format { none, dwarf, pdb };

struct module_entry {
    HMODULE handle = nullptr;
    std::wstring wide_path;
    // libbacktrace keeps this pointer and opens the file when first asked.
    std::string path;
    std::string name;
    loaded_image image;
    image_file file;
    debug_format format = debug_format::none;
    // A hash of the code of the file that the debug information is read
    // from, where no CodeView record tells the build; 0 otherwise.
    std::uint64_t code_hash = 0;
    // How many modules had been unloaded from bases that share this one's
    // count when the entry was made or last found to hold the same build.
    std::uint32_t unloads_seen = 0;

    // The first DWARF lookup reads the module's debug information, once, while
    // other threads wait for it instead of reading it too.
    std::mutex first_lookup;
    std::atomic<bool> dwarf_read{false};
    backtrace_state* dwarf = nullptr;

    // Read when a relative file name first needs its directory.
    std::mutex compile_dirs_lock;
    compile_dir_table* compile_dirs = nullptr;
};

// The entry of a module held by a module_ref. Entries live as long as the
// process. Throws std::bad_alloc.
module_entry& cached_module(HMODULE module, const std::wstring& path);

} // namespace quarn::tracesym

#endif
