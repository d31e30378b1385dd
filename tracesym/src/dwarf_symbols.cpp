#include "symbols.hpp"

#include "compile_dirs.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <mutex>
#include <string>
#include <string_view>

namespace quarn::tracesym::detail {

namespace {

// libbacktrace reports a module without debug information, or one that
// cannot be read, here; such a module simply resolves to less.
void ignore_error(void*, const char*, int) {}

bool is_relative(std::string_view path)
{
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return !path.empty() && path[0] != '/' && path[0] != '\\' && !drive;
}

// libbacktrace reports the innermost of the functions inlined at the address
// first, with the line and column at the address, then each function it is
// inlined in with the line and column of the call, the function that holds
// them last; with no function known, one frame with a null name. Its texts
// live as long as its state.
int take_frame(void* data, std::uintptr_t, const char* file, int line, int column,
               const char* function)
{
    auto& symbol = *static_cast<symbol_info*>(data);
    symbol_frame& frame = symbol.add();
    if (function != nullptr)
        frame.function = function;
    if (file != nullptr) {
        frame.file = file;
        frame.line = line > 0 ? static_cast<unsigned>(line) : 0;
        frame.column = column > 0 && frame.line != 0 ? static_cast<unsigned>(column) : 0;
    }
    return symbol.full() ? 1 : 0;
}

// The file name joined with the directory of its compilation when it is
// relative; libbacktrace joins a name with it itself in some cases, and it is
// not joined twice. libbacktrace's file names belong each to the line table
// of one compilation, so the joined name is kept by the name's address.
std::string_view full_file(module_entry& module, std::string_view file, std::uint64_t pc)
{
    if (!is_relative(file))
        return file;
    if (const std::string* known = module.files.find(file.data()))
        return *known;
    const std::string dir = compile_dir(module, pc);
    std::string joined(file);
    if (!dir.empty() && (file.size() <= dir.size() || file.compare(0, dir.size(), dir) != 0 ||
                         file[dir.size()] != '/'))
        joined = dir + "/" + joined;
    return module.files.add(file.data(), std::move(joined));
}

// A build of a file read by libbacktrace: GCC 12's places a module's code
// where its file prefers to be loaded, so one state serves the file's
// modules wherever they were loaded. libbacktrace frees nothing of a state:
// the states are kept for the process, one for each build of each file read,
// however often its modules are loaded and unloaded.
struct file_state {
    // Kept by libbacktrace, which opens the file when first asked.
    std::string backtrace_name;
    image_file file;
    std::uint64_t code_hash = 0;
    backtrace_state* state = nullptr;
};

bool same_build(const file_state& known, const module_entry& module)
{
    return known.backtrace_name == module.backtrace_name &&
           known.file.preferred_base == module.file.preferred_base &&
           known.file.time_stamp == module.file.time_stamp && known.file.size == module.file.size &&
           known.file.has_codeview == module.file.has_codeview &&
           known.file.codeview == module.file.codeview && known.code_hash == module.code_hash;
}

backtrace_state* state_of(module_entry& module)
{
    if (module.dwarf != nullptr)
        return module.dwarf;
    static auto* const lock = new std::mutex;
    // Never destroyed: a thread may still resolve while the process exits.
    static auto* const states = new std::forward_list<file_state>;
    const std::lock_guard<std::mutex> hold(*lock);
    for (const file_state& known : *states)
        if (same_build(known, module))
            return module.dwarf = known.state;
    states->push_front(file_state{module.backtrace_name, module.file, module.code_hash, nullptr});
    file_state& added = states->front();
    added.state = backtrace_create_state(added.backtrace_name.c_str(), 1, ignore_error, nullptr);
    return module.dwarf = added.state;
}

} // namespace

std::string demangled(const char* name)
{
    // The demangler reads type names too, which turns C names such as "d" or
    // "Ss" into "double" and "std::string"; only a function's name is wanted.
    if (std::strncmp(name, "_Z", 2) != 0)
        return name;
    int status = 0;
    char* const readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (readable == nullptr)
        return name;
    std::string result = readable;
    std::free(readable);
    return result;
}

std::string_view readable_name(module_entry& module, const char* name)
{
    const bool mangled = std::strncmp(name, "_Z", 2) == 0 || name[0] == '?';
    if (!mangled)
        return name;
    if (const std::string* known = module.names.find(name))
        return *known;
    std::string readable = name[0] == '?' ? undecorated(name) : demangled(name);
    return module.names.add(name, readable.empty() ? std::string(name) : std::move(readable));
}

void dwarf_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol)
{
    // GCC 12's libbacktrace places a module's code where its file prefers to
    // be loaded, wherever it was loaded.
    const std::uintptr_t pc = address - reinterpret_cast<std::uintptr_t>(module.handle) +
                              static_cast<std::uintptr_t>(module.file.preferred_base);
    backtrace_state* state = nullptr;
    if (module.dwarf_read.load(std::memory_order_acquire)) {
        state = module.dwarf;
        if (state != nullptr)
            backtrace_pcinfo_column(state, pc, take_frame, ignore_error, &symbol);
    } else {
        const std::lock_guard<std::mutex> hold(module.first_lookup);
        state = state_of(module);
        if (state != nullptr)
            backtrace_pcinfo_column(state, pc, take_frame, ignore_error, &symbol);
        module.dwarf_read.store(true, std::memory_order_release);
    }
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        symbol_frame& frame = symbol[i];
        frame.file = full_file(module, frame.file, pc);
        // The name is libbacktrace's, zero-terminated.
        if (!frame.function.empty())
            frame.function = readable_name(module, frame.function.data());
    }
}

} // namespace quarn::tracesym::detail
