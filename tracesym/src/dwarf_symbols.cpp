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

// Deeper chains are cut here: no compiler inlines this far.
constexpr std::size_t longest_chain = 64;

// libbacktrace reports the innermost of the functions inlined at the address
// first, with the line at the address, then each function it is inlined in
// with the line of the call, the function that holds them last; with no
// function known, one frame with a null name.
int take_frame(void* data, std::uintptr_t, const char* file, int line, const char* function)
{
    auto& symbol = *static_cast<symbol_info*>(data);
    symbol_frame& frame = symbol.add();
    if (function != nullptr)
        frame.function = function;
    if (file != nullptr) {
        frame.file = file;
        frame.line = line > 0 ? static_cast<unsigned>(line) : 0;
    }
    return symbol.size() == longest_chain ? 1 : 0;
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
    backtrace_state* state = nullptr;
    if (module.dwarf_read.load(std::memory_order_acquire)) {
        state = module.dwarf;
        if (state != nullptr)
            backtrace_pcinfo(state, pc, take_frame, ignore_error, &symbol);
    } else {
        const std::lock_guard<std::mutex> hold(module.first_lookup);
        state = state_of(module);
        if (state != nullptr)
            backtrace_pcinfo(state, pc, take_frame, ignore_error, &symbol);
        module.dwarf_read.store(true, std::memory_order_release);
    }
    if (state == nullptr)
        return;
    if (symbol.size() == 0)
        symbol.add();
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        symbol_frame& frame = symbol[i];
        // libbacktrace joins a name with the compilation's directory itself
        // in some cases; it is not joined twice.
        if (is_relative(frame.file)) {
            const std::string dir = compile_dir(module, pc);
            if (!dir.empty() && frame.file.compare(0, dir.size() + 1, dir + "/") != 0)
                frame.file = dir + "/" + frame.file;
        }
        if (!frame.function.empty())
            frame.function = demangled(frame.function.c_str());
    }
    symbol_frame& outermost = symbol.outermost();
    if (outermost.function.empty()) {
        found_symbol table;
        backtrace_syminfo(state, pc, take_symbol, ignore_error, &table);
        if (table.name != nullptr) {
            outermost.function = demangled(table.name);
            symbol.table_symbol_offset =
                table.start - static_cast<std::uintptr_t>(module.file.preferred_base);
        }
    }
}

} // namespace quarn::tracesym
