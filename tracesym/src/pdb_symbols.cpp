#include "symbols.hpp"

#include "pdb_lines.hpp"
#include "pdb_names.hpp"
#include "text.hpp"

#include <dbghelp.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace quarn::tracesym::detail {

namespace {

// Not declared by MinGW's headers; older DbgHelps lack them.
using include_inline_trace_call = DWORD(WINAPI*)(HANDLE, DWORD64);
using query_inline_trace_call = BOOL(WINAPI*)(HANDLE, DWORD64, DWORD, DWORD64, DWORD64, LPDWORD,
                                              LPDWORD);
using from_inline_context_call = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, PDWORD64, PSYMBOL_INFOW);
using line_from_inline_context_call = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, DWORD64, PDWORD,
                                                    PIMAGEHLP_LINEW64);

// DbgHelp is single-threaded: every call into it is made under one lock. It
// is loaded on the first module that has a PDB, and never unloaded.
struct dbghelp_session {
    HANDLE process = nullptr;
    decltype(&SymFromAddrW) from_address = nullptr;
    decltype(&SymGetLineFromAddrW64) line_from_address = nullptr;
    decltype(&SymLoadModuleExW) load_module = nullptr;
    decltype(&SymUnloadModule64) unload_module = nullptr;
    decltype(&SymGetModuleInfoW64) module_info = nullptr;
    decltype(&UnDecorateSymbolName) undecorate = nullptr;
    include_inline_trace_call include_inline_trace = nullptr;
    query_inline_trace_call query_inline_trace = nullptr;
    from_inline_context_call from_inline_context = nullptr;
    line_from_inline_context_call line_from_inline_context = nullptr;
    // The files DbgHelp was given, by the base it holds each at, and whether
    // it found its PDB. Without it DbgHelp offers export names, which the
    // caller gives in its own form. A file is given once, at the base its
    // module was first looked up at, and answers for the same build loaded
    // anywhere: Wine's DbgHelp keeps a mapping and memory of every module it
    // was given and told to unload. It is unloaded when a module that it
    // would overlap is looked up.
    struct loaded_module {
        std::wstring path;
        loaded_image image;
        std::uint64_t code_hash;
        std::uint32_t size;
        bool has_pdb;
        pdb_line_records line_records;
        pdb_names names;
    };
    std::map<std::uintptr_t, loaded_module> loaded;
};

// Only the pointer's declared type ties the export to a signature, so each name must be passed
// with the pointer meant for it. A missing export leaves the pointer null.
template <typename function> bool find(HMODULE dll, const char* name, function& pointer)
{
    pointer = reinterpret_cast<function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return pointer != nullptr;
}

dbghelp_session* start_session()
{
    // Only System32 is searched; the program's own folder and the PATH are left out.
    const HMODULE dll = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr)
        return nullptr;
    auto* const session = new dbghelp_session;
    decltype(&SymInitializeW) initialize = nullptr;
    decltype(&SymGetOptions) get_options = nullptr;
    decltype(&SymSetOptions) set_options = nullptr;
    // A process handle of its own, so that a session the program opens on
    // GetCurrentProcess() is not disturbed.
    if (!find(dll, "SymInitializeW", initialize) || !find(dll, "SymGetOptions", get_options) ||
        !find(dll, "SymSetOptions", set_options) ||
        !find(dll, "SymFromAddrW", session->from_address) ||
        !find(dll, "SymGetLineFromAddrW64", session->line_from_address) ||
        !find(dll, "SymLoadModuleExW", session->load_module) ||
        !find(dll, "SymUnloadModule64", session->unload_module) ||
        !find(dll, "SymGetModuleInfoW64", session->module_info) ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                         &session->process, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        // DuplicateHandle comes last in the chain, so on this path there is no process handle to
        // close.
        delete session;
        return nullptr;
    }
    // Optional: without it the session still works, and undecorated gives empty text.
    find(dll, "UnDecorateSymbolName", session->undecorate);
    if (!find(dll, "SymAddrIncludeInlineTrace", session->include_inline_trace) ||
        !find(dll, "SymQueryInlineTrace", session->query_inline_trace) ||
        !find(dll, "SymFromInlineContextW", session->from_inline_context) ||
        !find(dll, "SymGetLineFromInlineContextW", session->line_from_inline_context))
        session->include_inline_trace = nullptr;
    // DbgHelp's options hold for the whole process, not for one session, so those already set are
    // kept and these are added. SYMOPT_LOAD_LINES has to be on before a module is loaded for its
    // line records to be read.
    set_options(get_options() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS |
                SYMOPT_NO_PROMPTS);
    // FALSE keeps DbgHelp from taking in all the process's modules at once; ask_dbghelp loads each
    // when it is first needed.
    if (!initialize(session->process, nullptr, FALSE)) {
        CloseHandle(session->process);
        delete session;
        return nullptr;
    }
    return session;
}

// Where a DbgHelp that fills every buffer stops being asked again. No name
// in a PDB comes near: a symbol's record holds at most 65,535 bytes.
constexpr std::size_t longest_name = std::size_t{1} << 20;

// The name DbgHelp gives for a symbol. DbgHelp cuts it to the buffer (Wine's
// reports the length it kept, Windows' the whole length): a name that fills
// the buffer is asked for again in one large enough.
class symbol_name {
public:
    // With `query(info)` answering as SymFromAddrW does.
    template <typename function> bool ask(const function& query)
    {
        for (ULONG units = 1024;;) {
            storage_.assign((sizeof(SYMBOL_INFOW) + units * sizeof(WCHAR)) / sizeof(ULONG64) + 1,
                            0);
            SYMBOL_INFOW* const info = this->info();
            info->SizeOfStruct = sizeof(SYMBOL_INFOW);
            info->MaxNameLen = units;
            if (!query(info))
                return false;
            if (info->NameLen + 1 < units || units >= longest_name) {
                length_ = info->NameLen < units ? info->NameLen : units - 1;
                return true;
            }
            units = info->NameLen + 1 > units * 2 ? info->NameLen + 1 : units * 2;
        }
    }
    // Throws std::bad_alloc.
    std::string text() { return to_utf8(info()->Name, length_); }

private:
    SYMBOL_INFOW* info() { return reinterpret_cast<SYMBOL_INFOW*>(storage_.data()); }

    std::vector<ULONG64> storage_;
    ULONG length_ = 0;
};

// The mutex is never destroyed, so a lookup made while the program's statics are being torn down
// can still take it.
std::mutex& dbghelp_lock()
{
    static auto* const lock = new std::mutex;
    return *lock;
}

// Starts the session on the first call. A failed start is remembered as null and not tried again.
// Both callers hold dbghelp_lock() here.
dbghelp_session* the_session()
{
    static dbghelp_session* const started = start_session();
    return started;
}

// With `undecorate` as DbgHelp's UnDecorateSymbolName, called under the lock.
std::string undecorated_by(decltype(&UnDecorateSymbolName) undecorate, const char* name)
{
    if (undecorate == nullptr)
        return {};
    // DbgHelp cuts the name to the buffer and answers the length it kept: a
    // name that fills the buffer is asked for again in one twice as large.
    std::string text(1024, '\0');
    DWORD length = 0;
    for (;;) {
        length = undecorate(name, text.data(), static_cast<DWORD>(text.size()),
                            UNDNAME_NO_MS_KEYWORDS | UNDNAME_NO_FUNCTION_RETURNS |
                                UNDNAME_NO_ALLOCATION_MODEL | UNDNAME_NO_ALLOCATION_LANGUAGE |
                                UNDNAME_NO_ACCESS_SPECIFIERS | UNDNAME_NO_MEMBER_TYPE |
                                UNDNAME_NO_THROW_SIGNATURES);
        if (length == 0 || length + 1 < text.size() || text.size() >= longest_name)
            break;
        text.assign(text.size() * 2, '\0');
    }
    // DbgHelp gives the name back as it was when it cannot read it.
    if (length == 0 || length + 1 >= text.size() || std::strcmp(text.c_str(), name) == 0)
        return {};
    // A const member function's name ends in "const ".
    while (length > 0 && text[length - 1] == ' ')
        --length;
    text.resize(length);
    return text;
}

// The name the PDB gives the function that holds `rva`, as llvm-symbolizer
// shows it: a decorated name undecorated; empty when the PDB gives none.
std::string function_name(const dbghelp_session& session, const pdb_names& names, std::uint32_t rva)
{
    const std::string* const name = names.function_at(rva);
    if (name == nullptr || name->empty())
        return {};
    if ((*name)[0] != '?')
        return *name;
    std::string readable = undecorated_by(session.undecorate, name->c_str());
    if (readable.empty())
        return *name;
    // DbgHelp writes a member function's qualifiers against its parameters,
    // "(int)const", where llvm-symbolizer writes "(int) const".
    const std::size_t parameters_end = readable.rfind(')');
    if (parameters_end != std::string::npos && parameters_end + 1 < readable.size() &&
        std::isalpha(static_cast<unsigned char>(readable[parameters_end + 1])))
        readable.insert(parameters_end + 1, 1, ' ');
    return readable;
}

// Whether `qualified` names the function DbgHelp names `name`, which may
// lack the namespace or class.
bool same_function(std::string_view qualified, std::string_view name)
{
    return qualified == name || (qualified.size() > name.size() + 2 &&
                                 qualified.substr(qualified.size() - name.size() - 2) ==
                                     std::string(2, ':').append(name));
}

} // namespace

std::string undecorated(const char* name)
{
    const std::lock_guard<std::mutex> hold(dbghelp_lock());
    const dbghelp_session* const started = the_session();
    return started == nullptr ? std::string{} : undecorated_by(started->undecorate, name);
}

namespace {

bool same_build(const dbghelp_session::loaded_module& given, const module_entry& module)
{
    return given.path == module.wide_path && given.image.time_stamp == module.image.time_stamp &&
           given.image.size == module.image.size &&
           given.image.has_codeview == module.image.has_codeview &&
           given.image.codeview == module.image.codeview && given.code_hash == module.code_hash;
}

// Where DbgHelp holds the module's file, given to it now if it was not;
// `loaded.end()` when DbgHelp cannot take it, which a later lookup may try
// again.
std::map<std::uintptr_t, dbghelp_session::loaded_module>::iterator
given_to_dbghelp(dbghelp_session& session, const module_entry& module)
{
    for (auto given = session.loaded.begin(); given != session.loaded.end(); ++given)
        if (same_build(given->second, module))
            return given;
    const auto base = reinterpret_cast<std::uintptr_t>(module.handle);
    const std::uintptr_t end = base + module.image.size;
    for (auto given = session.loaded.begin(); given != session.loaded.end();) {
        if (given->first < end && base < given->first + given->second.size) {
            session.unload_module(session.process, given->first);
            given = session.loaded.erase(given);
        } else {
            ++given;
        }
    }
    if (session.load_module(session.process, nullptr, module.wide_path.c_str(), nullptr, base,
                            module.image.size, nullptr, 0) == 0)
        return session.loaded.end();
    IMAGEHLP_MODULEW64 info{};
    info.SizeOfStruct = sizeof info;
    const bool has_pdb = session.module_info(session.process, base, &info) &&
                         info.SymType != SymNone && info.SymType != SymExport &&
                         info.SymType != SymDeferred;
    pdb_line_records records;
    pdb_names names;
    if (has_pdb) {
        records = read_line_records(info.LoadedPdbName, module.section_rvas);
        names = pdb_names(info.LoadedPdbName, module.section_rvas);
    }
    return session.loaded
        .emplace(base, dbghelp_session::loaded_module{module.wide_path, module.image,
                                                      module.code_hash, module.image.size, has_pdb,
                                                      std::move(records), std::move(names)})
        .first;
}

// False when DbgHelp could not take the module, which a later lookup may
// try again.
bool ask_dbghelp(module_entry& module, std::uintptr_t loaded_address, symbol_info& symbol,
                 bool chain)
{
    const std::lock_guard<std::mutex> hold(dbghelp_lock());
    dbghelp_session* const session = the_session();
    if (session == nullptr)
        return false;
    auto loaded = given_to_dbghelp(*session, module);
    if (loaded == session->loaded.end())
        return false;
    // DbgHelp is asked of the address where it holds the file.
    const auto base = loaded->first;
    const std::uintptr_t address =
        loaded_address - reinterpret_cast<std::uintptr_t>(module.handle) + base;
    if (!loaded->second.has_pdb)
        return true;
    const pdb_line_records& line_records = loaded->second.line_records;
    const pdb_names& names = loaded->second.names;
    const auto rva = static_cast<std::uint32_t>(address - base);
    // DbgHelp's name where the PDB's own records give none.
    const auto name_function = [&](symbol_frame& frame) {
        std::string own = function_name(*session, names, rva);
        if (!own.empty())
            frame.function = symbol.keep(std::move(own));
    };

    symbol_name name;
    IMAGEHLP_LINEW64 line{};
    // With `own`, the line is of the function's own records, where DbgHelp
    // may have kept a record without code. The column is the record's that
    // gave the line.
    const auto take_line = [&](symbol_frame& frame, bool own) {
        frame.file = symbol.keep(to_utf8(line.FileName));
        frame.line = line.LineNumber;
        const auto rva = static_cast<std::uint32_t>(line.Address - base);
        const unsigned with_code = own ? repeated_line_at(line_records, rva) : 0;
        if (with_code != 0)
            frame.line = with_code;
        frame.column = column_at(line_records, rva, frame.line);
    };
    DWORD64 displacement = 0;
    DWORD line_displacement = 0;
    const DWORD inlined = chain && session->include_inline_trace != nullptr
                              ? session->include_inline_trace(session->process, address)
                              : 0;
    DWORD context = 0;
    DWORD frame_index = 0;
    if (inlined > 0 && session->query_inline_trace(session->process, address, 0, address, address,
                                                   &context, &frame_index)) {
        for (DWORD i = 0; i <= inlined; ++i) {
            symbol_frame& frame = symbol.add();
            if (name.ask([&](SYMBOL_INFOW* info) {
                    return session->from_inline_context(session->process, address, context + i,
                                                        &displacement, info);
                }))
                frame.function = symbol.keep(name.text());
            line = IMAGEHLP_LINEW64{};
            line.SizeOfStruct = sizeof line;
            if (session->line_from_inline_context(session->process, address, context + i, 0,
                                                  &line_displacement, &line))
                take_line(frame, i == inlined);
        }
        name_function(symbol.outermost());
        // Wine's DbgHelp names an inlined function without its namespace or
        // class: the PDB's own chain names it in full where it is DbgHelp's.
        const std::vector<const std::string*> own = names.inlined_at(rva);
        bool same = own.size() == inlined && inlined < symbol.size();
        for (std::size_t i = 0; same && i < own.size(); ++i)
            same = own[i] != nullptr && same_function(*own[i], symbol[i].function);
        for (std::size_t i = 0; same && i < own.size(); ++i)
            symbol[i].function = symbol.keep(*own[i]);
        return true;
    }
    symbol_frame& frame = symbol.add();
    if (name.ask([&](SYMBOL_INFOW* info) {
            return session->from_address(session->process, address, &displacement, info);
        }))
        frame.function = symbol.keep(name.text());
    name_function(frame);
    line = IMAGEHLP_LINEW64{};
    line.SizeOfStruct = sizeof line;
    if (session->line_from_address(session->process, address, &line_displacement, &line))
        take_line(frame, true);
    return true;
}

// The frames of an answer kept as one text: for each, its function and its
// file, each ended by a zero, then its line's and its column's four bytes.
std::string packed(const symbol_info& symbol)
{
    std::string text;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const symbol_frame& frame = symbol[i];
        text.append(frame.function).push_back('\0');
        text.append(frame.file).push_back('\0');
        text.append(reinterpret_cast<const char*>(&frame.line), sizeof frame.line);
        text.append(reinterpret_cast<const char*>(&frame.column), sizeof frame.column);
    }
    return text;
}

void unpack(const std::string& text, symbol_info& symbol)
{
    for (std::size_t at = 0; at < text.size();) {
        symbol_frame& frame = symbol.add();
        frame.function = text.c_str() + at;
        at += frame.function.size() + 1;
        frame.file = text.c_str() + at;
        at += frame.file.size() + 1;
        std::memcpy(&frame.line, text.data() + at, sizeof frame.line);
        at += sizeof frame.line;
        std::memcpy(&frame.column, text.data() + at, sizeof frame.column);
        at += sizeof frame.column;
    }
}

} // namespace

void pdb_lookup(module_entry& module, std::uintptr_t address, symbol_info& symbol, bool chain)
{
    // Answers are kept by address, so that a warm lookup takes no lock.
    text_cache& answers = chain ? module.pdb_chains : module.pdb_frames;
    const auto* const key = reinterpret_cast<const void*>(address);
    if (const std::string* known = answers.find(key)) {
        unpack(*known, symbol);
        return;
    }
    // A failure is not stored, so that the address is asked again next time.
    if (ask_dbghelp(module, address, symbol, chain))
        answers.add(key, packed(symbol));
}

} // namespace quarn::tracesym::detail
