#include "symbols.hpp"

#include "compile_dirs.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

namespace quarn::tracesym {

namespace {

// libbacktrace reports a module without debug information, or one that
// cannot be read, here; such a module simply resolves to less.
void ignore_error(void*, const char*, int) {}

bool is_relative(const std::string& path)
{
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return !path.empty() && path[0] != '/' && path[0] != '\\' && !drive;
}

struct found_line {
    const char* function = nullptr;
    const char* file = nullptr;
    int line = 0;
};

// libbacktrace would go on from the innermost of the functions inlined at
// the address to those it is inlined in; the innermost is the one addr2line
// names, and returning nonzero stops there.
int take_innermost(void* data, std::uintptr_t, const char* file, int line, const char* function)
{
    *static_cast<found_line*>(data) = {function, file, line};
    return 1;
}

struct found_symbol {
    const char* name = nullptr;
    std::uintptr_t start = 0;
};

void take_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t start, std::uintptr_t)
{
    *static_cast<found_symbol*>(data) = {name, start};
}

backtrace_state* state_of(module_entry& module)
{
    if (module.dwarf == nullptr)
        module.dwarf = backtrace_create_state(module.path.c_str(), 1, ignore_error, nullptr);
    return module.dwarf;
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

void dwarf_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol)
{
    // GCC 12's libbacktrace places a module's code where its file prefers to
    // be loaded, wherever it was loaded.
    const std::uintptr_t pc = address - reinterpret_cast<std::uintptr_t>(module.handle) +
                              static_cast<std::uintptr_t>(module.file.preferred_base);
    found_line found;
    backtrace_state* state = nullptr;
    if (module.dwarf_read.load(std::memory_order_acquire)) {
        state = module.dwarf;
        if (state != nullptr)
            backtrace_pcinfo(state, pc, take_innermost, ignore_error, &found);
    } else {
        const std::lock_guard<std::mutex> hold(module.first_lookup);
        state = state_of(module);
        if (state != nullptr)
            backtrace_pcinfo(state, pc, take_innermost, ignore_error, &found);
        module.dwarf_read.store(true, std::memory_order_release);
    }
    if (state == nullptr)
        return;
    if (found.file != nullptr) {
        symbol.file = found.file;
        // libbacktrace joins a name with the compilation's directory itself
        // in some cases; it is not joined twice.
        if (is_relative(symbol.file)) {
            const std::string dir = compile_dir(module, pc);
            if (!dir.empty() && symbol.file.compare(0, dir.size() + 1, dir + "/") != 0)
                symbol.file = dir + "/" + symbol.file;
        }
        symbol.line = found.line > 0 ? static_cast<unsigned>(found.line) : 0;
    }
    const char* name = found.function;
    if (name == nullptr) {
        found_symbol table;
        backtrace_syminfo(state, pc, take_symbol, ignore_error, &table);
        name = table.name;
        if (name != nullptr)
            symbol.table_symbol_offset =
                table.start - static_cast<std::uintptr_t>(module.file.preferred_base);
    }
    if (name != nullptr)
        symbol.function = demangled(name);
}

} // namespace quarn::tracesym
