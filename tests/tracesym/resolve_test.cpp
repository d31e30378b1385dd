/*
 * Tests how code addresses become module, offset, function, file and line. A typical test has a
 * function throw, takes the stack dump of the caught exception, resolves it into frames ordered
 * from the innermost outwards, and looks up a frame by name. Others pass in a hand-made address,
 * an offset into an export or a captured stack. Fixture DLLs are loaded, copied, swapped and
 * unloaded to see which source of names answers and when what was read of a module must be read
 * again. Loading order and scopes matter here: a DLL has to be unloaded before its file can be
 * deleted or its base used by another.
 */
#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>
#include <quarn/tracesym.hpp>

#include "long_identifier.hpp"
#include "scratch_folder.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace stacktrace = quarn::stacktrace;

namespace {

// Counted from this declaration to the throw statement, so the two have to move together: here the
// throw stands four lines below. A line added or removed between them breaks the line check in the
// first test.
const int throw_line = __LINE__ + 4;
[[gnu::noinline]] void throw_here(int value)
{
    // A value of zero or less returns normally, so the throw is conditional for the compiler and
    // the function keeps an ordinary return path.
    if (value > 0)
        throw std::runtime_error("from the test");
    asm volatile("");
}

// Names the line of the call, not of the statement after it, although the address in the frame is
// the one the call would return to.
const int call_line = __LINE__ + 3;
[[gnu::noinline]] void call_thrower(int value)
{
    throw_here(value);
    // Something has to follow the call. As the last action it could become a plain jump, and then
    // call_thrower would have no frame of its own in the dump.
    asm volatile("");
}

// Runs the thrower and resolves the dump of what it threw. The resolving happens inside the
// handler, while the exception is still the current one. A thrower that returns normally gives an
// empty list, which callers notice as a missing function name.
std::vector<stacktrace::resolved_frame> resolved_throw(void (*thrower)(int))
{
    try {
        // Any positive argument makes throw_here throw; 1 is passed to the DLL entries as well,
        // which share the signature.
        thrower(1);
    } catch (const std::exception&) {
        return stacktrace::resolve_frame_dump(quarn_stacktrace_impl_current_exception_stacktrace());
    }
    return {};
}

// Finds the innermost frame whose name matches exactly, or -1. A name with an offset, such as
// "bare_call+0x5", does not match "bare_call". Callers must rule out -1 before they use the result
// as an index.
int index_of(const std::vector<stacktrace::resolved_frame>& frames, const std::string& function)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].function == function)
            return static_cast<int>(i);
    return -1;
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The size is compared first because the subtraction is unsigned: a text shorter than the
    // ending would otherwise wrap round to a huge position.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::filesystem::path program_path()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The length returned by the call leaves out the terminator, so the string holds just the
    // path.
    return std::wstring(path, length);
}

std::string program_name()
{
    // Resolved module names are UTF-8, so the wide file name is converted before tests compare the
    // two.
    const std::wstring name = program_path().filename().wstring();
    return quarn::tracesym::detail::to_utf8(name.data(), name.size());
}

std::string hex(std::uintptr_t value)
{
    // Room for the longest result: two characters of prefix, sixteen digits of a 64-bit value and
    // the terminator make 19.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(resolve_frame_dump, names_the_functions_files_and_lines_of_a_throw)
{
    const std::vector<stacktrace::resolved_frame> frames = resolved_throw(call_thrower);
    const int thrower = index_of(frames, "throw_here");
    ASSERT_GE(thrower, 0);
    // The caller's frame is read next, so there has to be one beyond the thrower.
    ASSERT_LT(thrower + 1, static_cast<int>(frames.size()));
    const stacktrace::resolved_frame& inner = frames[thrower];
    // Frames run from the innermost outwards, so the caller stands one index higher.
    const stacktrace::resolved_frame& outer = frames[thrower + 1];
    EXPECT_EQ(outer.function, "call_thrower");
    EXPECT_TRUE(ends_with(inner.file, "tests/tracesym/resolve_test.cpp")) << inner.file;
    EXPECT_EQ(inner.line, static_cast<unsigned>(throw_line));
    EXPECT_EQ(outer.line, static_cast<unsigned>(call_line));
    EXPECT_EQ(outer.module, program_name());
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    // The offset counts from where the module is loaded now, not from the base it was linked for.
    EXPECT_EQ(outer.offset, reinterpret_cast<std::uintptr_t>(outer.address) - base);
    EXPECT_EQ(stacktrace::to_string(outer), outer.function + " at " + outer.file + ":" +
                                                std::to_string(call_line) + " (" + outer.module +
                                                "+" + hex(outer.offset) + ")");
    // The throw itself passes through the C++ run-time and the system, whose
    // modules resolve too.
    const int cxa_throw = index_of(frames, "__cxa_throw");
    ASSERT_GE(cxa_throw, 0);
    // A lower index means further in: the run-time's throw function was called by throw_here.
    EXPECT_LT(cxa_throw, thrower);
    EXPECT_EQ(frames[cxa_throw].module, "libstdc++-6.dll");
}

TEST(quarn_tracesym_resolve, answers_0_with_empty_fields_outside_any_module)
{
    void* const unowned = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(unowned, nullptr);
    // Three kinds of address without a module: null, one near zero, and one inside memory that is
    // really mapped and readable but was allocated by the test. The last shows that readable
    // memory alone does not count as a module.
    const void* const outside[] = {nullptr, reinterpret_cast<const void*>(0x10),
                                   static_cast<char*>(unowned) + 100};
    for (const void* address : outside) {
        quarn_resolved_frame frame;
        // Filled with a non-zero byte so that a field the resolver leaves untouched shows up in
        // the checks below.
        std::memset(&frame, 'x', sizeof frame);
        EXPECT_EQ(quarn_tracesym_resolve(address, &frame), 0) << address;
        EXPECT_EQ(frame.offset, 0u);
        EXPECT_EQ(frame.line, 0u);
        EXPECT_STREQ(frame.module, "");
        EXPECT_STREQ(frame.function, "");
        EXPECT_STREQ(frame.file, "");
    }
    VirtualFree(unowned, 0, MEM_RELEASE);
    // The address is a good one here; the missing result structure alone makes the answer 0.
    EXPECT_EQ(quarn_tracesym_resolve(reinterpret_cast<const void*>(&throw_here), nullptr), 0);
    EXPECT_TRUE(stacktrace::resolve_frame_dump(nullptr).empty());
    // With no module and no function the text falls back to the bare address.
    EXPECT_EQ(stacktrace::to_string(stacktrace::resolve_frame(reinterpret_cast<const void*>(0x10))),
              "0x10");
}

TEST(quarn_tracesym_resolve, leaves_errno_and_the_last_error_alone)
{
    // Both values are unlikely to be set by chance, so finding them unchanged after the lookup
    // means that it kept or restored them.
    SetLastError(ERROR_FILE_NOT_FOUND);
    errno = ERANGE;
    // One byte past the start, because a lookup treats the address as the one after a call: the
    // first byte itself would count as belonging to whatever precedes the function.
    stacktrace::resolved_frame frame = stacktrace::resolve_frame(
        reinterpret_cast<const char*>(reinterpret_cast<const void*>(&call_thrower)) + 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(frame.function, "call_thrower");
}

TEST(copy_cut, cuts_long_text_before_a_character_that_does_not_fit)
{
    // The target holds three bytes and a terminator. In "ab" plus a two-byte letter, the letter
    // would need bytes three and four, so it is dropped whole and "ab" stays. In "a" plus the same
    // letter and "z", the letter just fits and only the "z" goes.
    struct {
        const char* text;
        const char* kept;
    } const cases[] = {
        {"abc", "abc"},         {"abcd", "abc"}, {"ab\xCE\xB1", "ab"}, {"a\xCE\xB1z", "a\xCE\xB1"},
        {"a\xE6\xBC\xA2", "a"}, {"", ""},
    };
    for (const auto& c : cases) {
        char target[4];
        quarn::tracesym::detail::copy_cut(target, sizeof target, c.text);
        EXPECT_STREQ(target, c.kept) << c.text;
    }
}

// Debug information holds names as bytes, in whatever encoding the compiler
// was given them.
TEST(copy_cut, puts_u_fffd_in_place_of_each_ill_formed_part)
{
    // A sequence broken off early gives one replacement for the part that was well begun, as with
    // E6 BC. Bytes that cannot begin or continue a character give one each, so the encoded
    // surrogate ED A0 80 gives three. The literal with FF is split before "b" because the hex
    // escape would otherwise take the "b" as a further digit.
    struct {
        const char* text;
        const char* kept;
    } const cases[] = {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"x\xE6\xBC", "x\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Jos\xE9.cpp", "Jos\xEF\xBF\xBD.cpp"},
    };
    for (const auto& c : cases) {
        char target[32];
        quarn::tracesym::detail::copy_cut(target, sizeof target, c.text);
        EXPECT_STREQ(target, c.kept) << c.text;
    }
    // A replacement character takes three bytes. After "a" only two are left before the
    // terminator, so it is dropped whole, like any other character that does not fit.
    char small[4];
    quarn::tracesym::detail::copy_cut(small, sizeof small, "a\xFF");
    EXPECT_STREQ(small, "a");
}

// The names the resolver hands out are what narrowio makes of the same bytes.
TEST(copy_cut, follows_the_library_s_rule_for_ill_formed_text)
{
    namespace codecs = quarn::narrowio::detail;
    // Covers sequences cut short, values above the Unicode range, overlong forms, surrogates and
    // lone continuation bytes, besides one well-formed text.
    const char* const texts[] = {
        "\xF0\x9F\x98\x80\xF4\x90",
        "\xF4\x90\x80\x80",
        "\xE0\x80\xAF",
        "\xED\xA0\x80z",
        "\xF0\x9F\x98",
        "\xC2",
        "\x80\x80",
        "ok\xCE\xB1",
    };
    for (const std::string text : texts) {
        // Even if each byte of the longest text, six in all, became a three-byte replacement, the
        // result would fit in 64. No cutting therefore enters the comparison.
        wchar_t wide[64];
        char expected[64];
        // The expected text is made by a round trip, bytes to UTF-16 and back to UTF-8, so
        // ill-formed parts are replaced on the way in. The second step measures the wide text with
        // wcslen and so relies on the first having terminated it.
        ASSERT_NE(codecs::transcode_to_utf16(wide, 64, text.data(), text.data() + text.size()),
                  nullptr);
        ASSERT_NE(codecs::transcode_to_utf8(expected, 64, wide, wide + std::wcslen(wide)), nullptr);
        char target[64];
        quarn::tracesym::detail::copy_cut(target, sizeof target, text);
        EXPECT_STREQ(target, expected) << text;
    }
}

// A DLL of the tests, loaded from `path`; the fixtures prefer the base the
// test program holds.
struct fixture_dll {
    // A failed load leaves the handle null instead of throwing, so tests assert on it before they
    // use the module.
    explicit fixture_dll(const std::wstring& path) : module(LoadLibraryW(path.c_str())) {}
    // Each object gives back one load in its destructor; a copy would give back the same one
    // twice.
    fixture_dll(const fixture_dll&) = delete;
    fixture_dll& operator=(const fixture_dll&) = delete;
    ~fixture_dll()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
    // Returns an export as a function taking an int, or null if there is none by that name. The
    // pointer is good only while the DLL stays loaded. Some tests use it merely as an address,
    // whatever the real signature is.
    void (*entry(const char* name) const)(int)
    {
        return reinterpret_cast<void (*)(int)>(
            reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    HMODULE module;
};

TEST(dwarf, resolves_a_dll_loaded_away_from_its_preferred_base)
{
    const fixture_dll dll(L"tracesym_fixture_alpha.dll");
    ASSERT_NE(dll.module, nullptr);
    // The premise of the test: the program holds the base that the DLL prefers, so addresses from
    // its debug information have to be shifted to match.
    EXPECT_NE(dll.module, GetModuleHandleW(nullptr));
    const std::vector<stacktrace::resolved_frame> frames = resolved_throw(dll.entry("alpha_call"));
    const int leaf = index_of(frames, "alpha_leaf");
    ASSERT_GE(leaf, 0);
    EXPECT_EQ(frames[leaf].module, "tracesym_fixture_alpha.dll");
    EXPECT_TRUE(ends_with(frames[leaf].file, "tests/tracesym/fixture.cpp")) << frames[leaf].file;
    EXPECT_NE(frames[leaf].line, 0u);
    EXPECT_EQ(frames[leaf + 1].function, "alpha_call");
    // "Ss" is a plain C name here, but the C++ mangling scheme uses the same two letters as a
    // short form of std::string. It has to come back unchanged.
    EXPECT_GE(index_of(resolved_throw(dll.entry("Ss")), "Ss"), 0);
}

TEST(module_cache, reads_a_module_afresh_when_another_is_loaded_at_its_base)
{
    HMODULE alpha_base = nullptr;
    {
        // The inner scope unloads alpha before beta is loaded, which frees the base. The throw in
        // between makes the resolver read alpha, so that there is something outdated to find.
        const fixture_dll alpha(L"tracesym_fixture_alpha.dll");
        ASSERT_NE(alpha.module, nullptr);
        alpha_base = alpha.module;
        EXPECT_GE(index_of(resolved_throw(alpha.entry("alpha_call")), "alpha_call"), 0);
    }
    const fixture_dll beta(L"tracesym_fixture_beta.dll");
    ASSERT_NE(beta.module, nullptr);
    // Without the same base the rest would prove nothing about outdated entries, so the test stops
    // here.
    ASSERT_EQ(beta.module, alpha_base) << "the loader placed the second DLL elsewhere";
    const std::vector<stacktrace::resolved_frame> frames = resolved_throw(beta.entry("beta_call"));
    const int leaf = index_of(frames, "beta_leaf");
    ASSERT_GE(leaf, 0);
    EXPECT_EQ(frames[leaf].module, "tracesym_fixture_beta.dll");
    EXPECT_EQ(frames[leaf + 1].function, "beta_call");
}

TEST(exports, answer_for_a_module_without_debug_information)
{
    const fixture_dll dll(L"tracesym_fixture_bare.dll");
    ASSERT_NE(dll.module, nullptr);
    const auto call = reinterpret_cast<std::uintptr_t>(dll.entry("bare_call"));
    // Five bytes into the routine. An export gives only a start address, so the answer carries the
    // distance as "+0x5" and has neither file nor line.
    const stacktrace::resolved_frame frame =
        stacktrace::resolve_frame(reinterpret_cast<const void*>(call + 5));
    EXPECT_EQ(frame.module, "tracesym_fixture_bare.dll");
    EXPECT_EQ(frame.function, "bare_call+0x5");
    EXPECT_EQ(frame.file, "");
    EXPECT_EQ(frame.line, 0u);
    EXPECT_EQ(stacktrace::to_string(frame),
              "bare_call+0x5 (tracesym_fixture_bare.dll+" + hex(frame.offset) + ")");
    // A mangled export is shown in readable form: the 11 in it is the length of "bare_scaled", and
    // the final "i" stands for the int parameter.
    const auto scaled = reinterpret_cast<std::uintptr_t>(dll.entry("_Z11bare_scaledi"));
    ASSERT_NE(scaled, 0u);
    EXPECT_EQ(stacktrace::resolve_frame(reinterpret_cast<const void*>(scaled + 3)).function,
              "bare_scaled(int)+0x3");
    const auto c_named = reinterpret_cast<std::uintptr_t>(dll.entry("Ss"));
    ASSERT_NE(c_named, 0u);
    EXPECT_EQ(stacktrace::resolve_frame(reinterpret_cast<const void*>(c_named + 3)).function,
              "Ss+0x3");
    const std::vector<stacktrace::resolved_frame> frames = resolved_throw(dll.entry("bare_call"));
    bool found = false;
    // The distance of the return address from the start depends on the generated code, so only the
    // beginning is compared. With position 0, rfind tests that one place and does not search
    // further.
    for (const stacktrace::resolved_frame& f : frames)
        found = found || f.function.rfind("bare_call+0x", 0) == 0;
    EXPECT_TRUE(found);
}

TEST(exports, of_an_msvc_abi_module_without_a_pdb_are_undecorated)
{
    const fixture_dll dll(L"tracesym_msvc_exports.dll");
    ASSERT_NE(dll.module, nullptr);
    // The pairs cover a free function, a const member function inside a namespace, and a name
    // built from the long identifier, which must come out without being cut.
    struct {
        const char* exported;
        const char* shown;
    } const cases[] = {
        {"?answer@@YAHH@Z", "answer(int)+0x4"},
        {"?level@gauge@app@@QEBAHH@Z", "app::gauge::level(int)const+0x4"},
        {"?" LONG_IDENTIFIER_TEXT(exported) "@@YAHH@Z", LONG_IDENTIFIER_TEXT(exported) "(int)+0x4"},
    };
    for (const auto& c : cases) {
        const auto start = reinterpret_cast<std::uintptr_t>(
            reinterpret_cast<void*>(GetProcAddress(dll.module, c.exported)));
        ASSERT_NE(start, 0u) << c.exported;
        const stacktrace::resolved_frame frame =
            stacktrace::resolve_frame(reinterpret_cast<const void*>(start + 4));
        EXPECT_EQ(frame.module, "tracesym_msvc_exports.dll");
        EXPECT_EQ(frame.function, c.shown);
    }
}

// No call lies before the first byte of a module: its base names no function.
TEST(exports, name_nothing_at_the_base_of_a_module)
{
    // Once with exports only and once with debug information, since either could otherwise offer
    // its first function for this address.
    for (const wchar_t* name : {L"tracesym_fixture_bare.dll", L"tracesym_fixture_alpha.dll"}) {
        const fixture_dll dll(name);
        ASSERT_NE(dll.module, nullptr);
        const stacktrace::resolved_frame frame = stacktrace::resolve_frame(dll.module);
        EXPECT_EQ(frame.offset, 0u);
        EXPECT_EQ(frame.function, "") << frame.module;
        EXPECT_EQ(frame.line, 0u);
    }
}

TEST(exports, name_code_that_dwarf_and_the_symbol_table_leave_to_the_function_before_it)
{
    const fixture_dll dll(L"tracesym_fixture_alpha.dll");
    ASSERT_NE(dll.module, nullptr);
    const auto routine = reinterpret_cast<std::uintptr_t>(dll.entry("hand_written"));
    ASSERT_NE(routine, 0u);
    const stacktrace::resolved_frame frame =
        stacktrace::resolve_frame(reinterpret_cast<const void*>(routine + 5));
    EXPECT_EQ(frame.module, "tracesym_fixture_alpha.dll");
    // The offset in the name shows that the export answered; a name from DWARF comes without one.
    // The function that precedes the routine must not be given instead.
    EXPECT_EQ(frame.function, "hand_written+0x5");
}

// Code in the program that no DWARF covers and whose COFF symbol is not typed
// as a function: the import library's thunk that jumps to Sleep, and
// libgcc's hand-written stack probe.
extern "C" void sleep_thunk(unsigned long) asm("Sleep");
// Declared so that its address can be taken; it is never called here. The asm label gives the
// linker's symbol as it stands, with its three underscores.
extern "C" void stack_probe() asm("___chkstk_ms");

TEST(symbol_table, names_thunks_and_assembly_routines_by_their_own_symbol)
{
    struct {
        void (*code)();
        const char* name;
    } const cases[] = {
        {reinterpret_cast<void (*)()>(&sleep_thunk), "Sleep"},
        {&stack_probe, "___chkstk_ms"},
    };
    for (const auto& c : cases) {
        const auto start = reinterpret_cast<std::uintptr_t>(c.code);
        // The thunk is a single short jump, so the offsets stay small enough to lie inside it. The
        // expected names carry no offset, unlike names taken from exports.
        for (std::uintptr_t into : {1, 2}) {
            const stacktrace::resolved_frame frame =
                stacktrace::resolve_frame(reinterpret_cast<const void*>(start + into));
            EXPECT_EQ(frame.module, program_name());
            EXPECT_EQ(frame.function, c.name) << "+" << into;
        }
    }
}

// Windows' own modules carry no DWARF and their PDBs are not at hand, so
// their exports name them; Wine's carry DWARF, which names them too.
TEST(system_modules, name_the_call_that_raises_an_exception)
{
    const auto raise = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "RaiseException")));
    ASSERT_NE(raise, 0u);
    // An address some way into the function, as a return address would be.
    const stacktrace::resolved_frame frame =
        stacktrace::resolve_frame(reinterpret_cast<const void*>(raise + 0x20));
    // Both forms are right: the bare name where DWARF answers, the name with its offset where the
    // export table does.
    EXPECT_TRUE(frame.function == "RaiseException" || frame.function == "RaiseException+0x20")
        << frame.function;
    EXPECT_EQ(frame.module, "kernelbase.dll");
}

std::filesystem::path program_folder()
{
    return program_path().parent_path();
}

TEST(dwarf, reads_a_module_under_a_greek_named_folder)
{
    // Folder and file names both lie outside most ANSI code pages, so the file can be opened only
    // if its path stays wide throughout. The module name checked below is the same Greek file name
    // in UTF-8.
    const scratch_folder folder(L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
    const std::filesystem::path copy = folder / L"\u03b4\u03b5\u03af\u03b3\u03bc\u03b1.dll";
    std::filesystem::copy_file(program_folder() / L"tracesym_fixture_alpha.dll", copy);
    {
        // The scope ends before the folder is removed, since Windows does not delete the file of a
        // loaded DLL.
        const fixture_dll dll(copy.wstring());
        ASSERT_NE(dll.module, nullptr);
        const std::vector<stacktrace::resolved_frame> frames =
            resolved_throw(dll.entry("alpha_call"));
        const int leaf = index_of(frames, "alpha_leaf");
        ASSERT_GE(leaf, 0);
        EXPECT_EQ(frames[leaf].module, "\xCE\xB4\xCE\xB5\xCE\xAF\xCE\xB3\xCE\xBC\xCE\xB1.dll");
        EXPECT_TRUE(ends_with(frames[leaf].file, "fixture.cpp")) << frames[leaf].file;
        EXPECT_NE(frames[leaf].line, 0u);
    }
    std::filesystem::remove_all(folder.path());
}

// Two builds of one DLL linked without a time stamp, of the same size, once
// plain (only their code tells them apart), once with build ids, and once
// with the same code once relocated (only their debug information tells them
// apart).
struct build_pair {
    const wchar_t* first;
    const wchar_t* second;
    // The end of the source path expected in the debug information of both builds.
    const char* source;
};
// The plain pair has to stay first: the reload test takes it by index 0.
const build_pair swap_builds[] = {
    {L"tracesym_swap_plain_v1.dll", L"tracesym_swap_plain_v2.dll",
     "tests/tracesym/swap_fixture.cpp"},
    {L"tracesym_swap_id_v1.dll", L"tracesym_swap_id_v2.dll", "tests/tracesym/swap_fixture.cpp"},
    {L"tracesym_swap_same_code_v1.dll", L"tracesym_swap_same_code_v2.dll",
     "tests/tracesym/swap_same_code_fixture.cpp"},
};

// Keeps the frames of one module, in their order, from a throw through its swap_call. Frames of
// the run-time, the system and the test program fall away, so neighbours in the result are callee
// and caller within the fixture.
std::vector<stacktrace::resolved_frame> frames_in(const fixture_dll& dll, const std::string& name)
{
    std::vector<stacktrace::resolved_frame> frames;
    for (const stacktrace::resolved_frame& frame : resolved_throw(dll.entry("swap_call")))
        if (frame.module == name)
            frames.push_back(frame);
    return frames;
}

TEST(module_cache, trusts_the_file_of_a_relocated_module_built_without_a_time_stamp)
{
    for (const build_pair& builds : swap_builds) {
        const scratch_folder folder(L"kept");
        std::filesystem::copy_file(program_folder() / builds.first, folder / L"kept.dll");
        {
            const fixture_dll dll((folder / L"kept.dll").wstring());
            ASSERT_NE(dll.module, nullptr);
            // Makes sure the module does not sit at its preferred base, so that the code in memory
            // can differ from the file wherever an address was adjusted.
            EXPECT_NE(reinterpret_cast<std::uintptr_t>(dll.module), 0x140000000u);
            const std::vector<stacktrace::resolved_frame> frames = frames_in(dll, "kept.dll");
            const int leaf = index_of(frames, "swap_leaf");
            ASSERT_GE(leaf, 0) << builds.first;
            EXPECT_TRUE(ends_with(frames[leaf].file, builds.source)) << frames[leaf].file;
            EXPECT_NE(frames[leaf].line, 0u);
            ASSERT_LT(leaf + 1, static_cast<int>(frames.size()));
            EXPECT_EQ(frames[leaf + 1].function, "swap_call");
        }
        std::filesystem::remove_all(folder.path());
    }
}

// A program loaded as a module lies away from its preferred base, relocated
// or, under Wine, not: either way its file holds its code.
TEST(module_cache, trusts_the_file_of_a_program_loaded_as_a_module)
{
    const scratch_folder folder(L"program");
    std::filesystem::copy_file(program_path(), folder / L"copy.exe");
    {
        const fixture_dll copy((folder / L"copy.exe").wstring());
        ASSERT_NE(copy.module, nullptr);
        const HMODULE program = GetModuleHandleW(nullptr);
        ASSERT_NE(copy.module, program);
        // The copy is the same file, so a function lies equally far from the base in both. If
        // call_thrower were 0x2000 past the program's base, the address resolved below would be
        // the copy's base plus 0x2001. No code in the copy is called.
        const auto rva = reinterpret_cast<std::uintptr_t>(&call_thrower) -
                         reinterpret_cast<std::uintptr_t>(program);
        const stacktrace::resolved_frame frame =
            stacktrace::resolve_frame(reinterpret_cast<const char*>(copy.module) + rva + 1);
        EXPECT_EQ(frame.module, "copy.exe");
        EXPECT_EQ(frame.function, "call_thrower");
        EXPECT_TRUE(ends_with(frame.file, "tests/tracesym/resolve_test.cpp")) << frame.file;
        EXPECT_NE(frame.line, 0u);
    }
    std::filesystem::remove_all(folder.path());
}

// Leaves out module name and offset on purpose, so that the same build gives the same text under
// the names fresh.dll and swap.dll.
std::string frames_text(const std::vector<stacktrace::resolved_frame>& frames)
{
    std::string text;
    for (const stacktrace::resolved_frame& frame : frames)
        text += frame.function + " at " + frame.file + ":" + std::to_string(frame.line) + "\n";
    return text;
}

// The other build put in place of the file after the module was unloaded,
// and loaded at the same base: it is read afresh, though the path, time
// stamp and size are the same.
TEST(module_cache, reads_another_build_loaded_at_the_same_base_afresh)
{
    const build_pair& builds = swap_builds[0];
    const scratch_folder folder(L"reloaded");
    const std::filesystem::path path = folder / L"swap.dll";
    std::string expected;
    {
        // The expected text comes from the second build under another file name, so nothing learnt
        // here is tied to the path used below.
        std::filesystem::copy_file(program_folder() / builds.second, folder / L"fresh.dll");
        const fixture_dll fresh((folder / L"fresh.dll").wstring());
        ASSERT_NE(fresh.module, nullptr);
        expected = frames_text(frames_in(fresh, "fresh.dll"));
    }
    HMODULE first_base = nullptr;
    {
        std::filesystem::copy_file(program_folder() / builds.first, path);
        const fixture_dll first(path.wstring());
        ASSERT_NE(first.module, nullptr);
        first_base = first.module;
        // Resolving in the first build fills the cache, and the inequality shows that the two
        // builds can be told apart. If they gave the same text, the final comparison would pass
        // even on outdated data.
        EXPECT_NE(frames_text(frames_in(first, "swap.dll")), expected);
    }
    // Possible only because the first build was unloaded at the end of the scope above.
    std::filesystem::remove(path);
    std::filesystem::copy_file(program_folder() / builds.second, path);
    {
        const fixture_dll second(path.wstring());
        ASSERT_NE(second.module, nullptr);
        ASSERT_EQ(second.module, first_base) << "the loader placed the second build elsewhere";
        EXPECT_EQ(frames_text(frames_in(second, "swap.dll")), expected);
    }
    std::filesystem::remove_all(folder.path());
}

// The loaded file is moved aside, as an update does, and the other build put
// in its place: what it says of its own code says nothing of the loaded one.
TEST(module_cache, trusts_no_file_replaced_since_the_load)
{
    for (const build_pair& builds : swap_builds) {
        const scratch_folder folder(L"replaced");
        const std::filesystem::path path = folder / builds.first;
        std::filesystem::copy_file(program_folder() / builds.first, path);
        {
            const fixture_dll dll(path.wstring());
            ASSERT_NE(dll.module, nullptr);
            // Windows lets the file of a loaded DLL be renamed, though not deleted, and that frees
            // the path for the other build.
            std::filesystem::rename(path, folder / L"old.dll");
            std::filesystem::copy_file(program_folder() / builds.second, path);
            const std::vector<stacktrace::resolved_frame> frames =
                frames_in(dll, path.filename().string());
            // The leaf and its caller at least; an empty list would let the loop below pass
            // without checking anything.
            ASSERT_GE(frames.size(), 2u) << builds.first;
            for (const stacktrace::resolved_frame& frame : frames) {
                EXPECT_EQ(frame.file, "") << stacktrace::to_string(frame);
                EXPECT_EQ(frame.line, 0u) << stacktrace::to_string(frame);
                // Names are still expected, but an offset may follow them, so only their beginning
                // is checked. File and line have to be empty, since they could come only from
                // debug information that is not known to fit.
                EXPECT_EQ(frame.function.rfind("swap_", 0), 0u) << stacktrace::to_string(frame);
            }
        }
        std::filesystem::remove_all(folder.path());
    }
}

// The frames of a throw through the fixture, up to its entry: the frames
// further out differ from thread to thread.
std::string fixture_throw_text(void (*entry)(int))
{
    std::string text;
    for (const stacktrace::resolved_frame& frame : resolved_throw(entry)) {
        text += stacktrace::to_string(frame) + "\n";
        // The entry's own line is added before the loop ends. The match is exact, so if the name
        // came from an export with an offset, the text would run on to the outermost frame.
        if (frame.function == "alpha_call")
            break;
    }
    return text;
}

// Threads start resolving together, in a module none has read yet.
TEST(threads, resolve_at_once_and_agree)
{
    const scratch_folder folder(L"threads");
    // A new file name gives the threads a module that no earlier test has resolved in.
    const std::filesystem::path copy = folder / L"tracesym_fixture_gamma.dll";
    std::filesystem::copy_file(program_folder() / L"tracesym_fixture_alpha.dll", copy);
    {
        const fixture_dll dll(copy.wstring());
        ASSERT_NE(dll.module, nullptr);
        constexpr int thread_count = 8;
        constexpr int rounds = 50;
        std::atomic<int> ready{0};
        std::vector<std::vector<std::string>> seen(thread_count);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                // Holds every thread until all eight have arrived, so that their first lookups,
                // the ones that have to read the module, overlap.
                while (ready < thread_count)
                    std::this_thread::yield();
                for (int round = 0; round < rounds; ++round) {
                    const std::string text = fixture_throw_text(dll.entry("alpha_call"));
                    // Stores a text only when it differs from the one before. Fifty equal rounds
                    // leave one entry, while the answers A, A, B, A would leave three, so a
                    // passing disagreement stays visible.
                    if (seen[t].empty() || seen[t].back() != text)
                        seen[t].push_back(text);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        const std::string expected = fixture_throw_text(dll.entry("alpha_call"));
        // Agreement alone could mean that all got the same poor answer; the word "at" after the
        // name appears only when a source file was found.
        EXPECT_NE(expected.find("alpha_leaf at "), std::string::npos) << expected;
        for (int t = 0; t < thread_count; ++t) {
            ASSERT_EQ(seen[t].size(), 1u) << "thread " << t;
            EXPECT_EQ(seen[t][0], expected) << "thread " << t;
        }
    }
    std::filesystem::remove_all(folder.path());
}

// Threads resolve an address of a DLL that another thread loads and unloads
// over and over, with its DWARF or its PDB: each answer is the DLL's, whole
// or as module+offset, or that the address lies in no module, and none
// faults, though what a resolution found of the module is freed after the
// unload. The DLL with DWARF is a copy of its own, which no other test has
// resolved in; the one with a PDB is not copied, since DbgHelp keeps the
// file it was given open for the process.
TEST(threads, resolve_while_the_module_is_unloaded)
{
    struct unloaded_module {
        const wchar_t* file;
        // Null for the file itself.
        const wchar_t* copy;
        const char* name;
        // Serves both as the export to look up and as the function name expected in a full answer.
        const char* entry;
    };
    const unloaded_module modules[] = {
        {L"tracesym_fixture_alpha.dll", L"tracesym_fixture_delta.dll", "tracesym_fixture_delta.dll",
         "alpha_call"},
        {L"tracesym_msvc_names.dll", nullptr, "tracesym_msvc_names.dll", "names_entry"},
    };
    for (const unloaded_module& module : modules) {
        SCOPED_TRACE(module.name);
        const scratch_folder folder(L"unloading");
        std::filesystem::path path = program_folder() / module.file;
        if (module.copy != nullptr) {
            std::filesystem::copy_file(path, folder / module.copy);
            path = folder / module.copy;
        }
        // Relative to the base, so it holds for every later load wherever the DLL lands. It
        // includes the one byte that takes the address past the function's start.
        std::uintptr_t offset = 0;
        {
            const fixture_dll dll(path.wstring());
            ASSERT_NE(dll.module, nullptr);
            offset = reinterpret_cast<std::uintptr_t>(dll.entry(module.entry)) + 1 -
                     reinterpret_cast<std::uintptr_t>(dll.module);
        }
        constexpr int cycles = 50;
        constexpr int thread_count = 2;
        // Zero until the first load. It is not cleared after an unload, so the threads go on
        // asking about an address whose module may be gone or going.
        std::atomic<std::uintptr_t> base{0};
        std::atomic<bool> done{false};
        // Answers that name the module are sorted into full name, no name and anything else.
        // Answers of 0 are not counted, because between two loads they are correct. How many fall
        // into the first two depends on timing, so neither is checked.
        std::atomic<int> whole{0}, bare{0}, other{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t)
            threads.emplace_back([&] {
                while (!done) {
                    const std::uintptr_t at = base.load();
                    if (at == 0)
                        continue;
                    quarn_resolved_frame frame;
                    const int found =
                        quarn_tracesym_resolve(reinterpret_cast<const void*>(at + offset), &frame);
                    // The name and offset must match before the function is judged, so something
                    // else mapped at the address meanwhile is not held against the resolver.
                    if (found == 1 && std::strcmp(frame.module, module.name) == 0 &&
                        frame.offset == offset) {
                        if (std::strcmp(frame.function, module.entry) == 0)
                            ++whole;
                        else if (frame.function[0] == '\0')
                            ++bare;
                        else
                            ++other;
                    }
                    // Lookups between loads go to the loader, which the loading
                    // thread needs too.
                    std::this_thread::yield();
                }
            });
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const HMODULE loaded = LoadLibraryW(path.wstring().c_str());
            ASSERT_NE(loaded, nullptr);
            base = reinterpret_cast<std::uintptr_t>(loaded);
            // Gives the resolving threads a chance to run while the DLL is loaded, so that unloads
            // also fall in the middle of lookups.
            for (int i = 0; i < 20; ++i)
                std::this_thread::yield();
            FreeLibrary(loaded);
        }
        // Has to come before the joins, since the threads loop until they see it.
        done = true;
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(other, 0);
        // After all the cycles a fresh load must still get its full name: nothing left over from
        // the unloaded copies may spoil it.
        const HMODULE loaded = LoadLibraryW(path.wstring().c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(
            stacktrace::resolve_frame(reinterpret_cast<const char*>(loaded) + offset).function,
            module.entry);
        FreeLibrary(loaded);
    }
}

[[gnu::noinline]] int capture_here(int skip, void** addresses, int capacity)
{
    // The count is kept and returned after a further statement, so this call cannot become a jump;
    // with inlining forbidden as well, the function keeps a frame that the test can name.
    const int count = quarn_tracesym_capture(skip, addresses, capacity);
    asm volatile("");
    return count;
}

[[gnu::noinline]] int capture_through(int skip, void** addresses, int capacity)
{
    const int count = capture_here(skip, addresses, capacity);
    asm volatile("");
    return count;
}

TEST(quarn_tracesym_capture, starts_at_the_caller_and_skips_frames_above_it)
{
    void* addresses[64];
    const int count = capture_through(0, addresses, 64);
    // The two helpers and the test body are the least there can be.
    ASSERT_GE(count, 3);
    EXPECT_EQ(stacktrace::resolve_frame(addresses[0]).function, "capture_here");
    EXPECT_EQ(stacktrace::resolve_frame(addresses[1]).function, "capture_through");
    void* skipped[64];
    // One fewer than before holds only if the whole stack fits in 64 entries; a deeper one would
    // fill the array both times.
    ASSERT_EQ(capture_through(1, skipped, 64), count - 1);
    EXPECT_EQ(stacktrace::resolve_frame(skipped[0]).function, "capture_through");
    void* one[1];
    EXPECT_EQ(capture_through(0, one, 1), 1);
    // A full buffer keeps the innermost frames. The address is the same as before because it is
    // the return point inside capture_here, whoever called that.
    EXPECT_EQ(one[0], addresses[0]);
    // A null buffer, a negative skip and a capacity of zero each give a count of 0.
    EXPECT_EQ(quarn_tracesym_capture(0, nullptr, 4), 0);
    EXPECT_EQ(quarn_tracesym_capture(-1, addresses, 4), 0);
    EXPECT_EQ(quarn_tracesym_capture(0, addresses, 0), 0);
}

void run()
{
    call_thrower(1);
}

// The README's snippet, as it stands there.
TEST(readme, catch_and_print_snippet_runs)
{
    testing::internal::CaptureStdout();
    try {
        run();
    } catch (const std::exception& e) {
        std::printf("%s, thrown at:\n", e.what());
        // Taken inside the handler, as the dump belongs to the exception being handled.
        const void* dump = quarn_stacktrace_impl_current_exception_stacktrace();
        for (const auto& frame : quarn::stacktrace::resolve_frame_dump(dump))
            std::printf("  %s\n", quarn::stacktrace::to_string(frame).c_str());
        // check_pressure(int) at C:/src/pump.cpp:17 (pump.exe+0x21cc)
    }
    // Pushes out what printf still buffers before the captured text is collected.
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("from the test, thrown at:\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  throw_here at "), std::string::npos) << printed;
}

} // namespace
