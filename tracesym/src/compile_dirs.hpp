#ifndef QUARN_TRACESYM_COMPILE_DIRS_HPP
#define QUARN_TRACESYM_COMPILE_DIRS_HPP

#include "module_cache.hpp"

#include <cstdint>
#include <string>

namespace quarn::tracesym::detail {

// The directory of the compilation whose code holds `pc` (an address where
// the module's file places its code), as its unit records it; empty when it
// is not recorded or cannot be read. libbacktrace leaves file names relative
// to it, where addr2line joins them with it.
std::string compile_dir(module_entry& module, std::uint64_t pc);

// Frees what compile_dir read of a module, with its entry; null is nothing.
void free_compile_dirs(compile_dir_table* table);

} // namespace quarn::tracesym::detail

#endif
