// Modules whose DWARF is damaged resolve to less than their debug
// information would give, never to a crash or a hang: the resolver runs in
// the program's own exception handler. The build writes the damaged copies
// of tracesym_damaged.dll beside the test; the DLL itself shows what the
// same lookups give when nothing is damaged.
#include <quarn/tracesym.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

struct damaged_copy {
    const wchar_t* dll;
    const char* name;
    // Whether the damage leaves the line numbers readable.
    bool lines_kept;
};

quarn_resolved_frame resolved_in(HMODULE module, const char* exported)
{
    quarn_resolved_frame frame{};
    const auto* const code = reinterpret_cast<const char*>(GetProcAddress(module, exported));
    EXPECT_NE(code, nullptr) << exported;
    // As a return address just past the function's first byte.
    EXPECT_EQ(quarn_tracesym_resolve(code + 1, &frame), 1) << exported;
    return frame;
}

TEST(damaged_dwarf, resolves_to_less_and_never_crashes)
{
    const damaged_copy copies[] = {
        {L"tracesym_damaged.dll", "tracesym_damaged.dll", true},
        {L"tracesym_damaged_line_range.dll", "tracesym_damaged_line_range.dll", false},
        {L"tracesym_damaged_max_ops.dll", "tracesym_damaged_max_ops.dll", false},
        {L"tracesym_damaged_self_reference.dll", "tracesym_damaged_self_reference.dll", true},
    };
    for (const damaged_copy& copy : copies) {
        const HMODULE module = LoadLibraryW(copy.dll);
        ASSERT_NE(module, nullptr) << copy.name;
        for (const char* exported : {"damaged_call", "_ZN14damaged_holder4leafEi"}) {
            const quarn_resolved_frame frame = resolved_in(module, exported);
            EXPECT_STREQ(frame.module, copy.name);
            // The name comes from the symbol table where DWARF gives none,
            // with the distance from it as a symbol's answer has.
            const std::string expected =
                exported[0] == '_' ? "damaged_holder::leaf(int)" : exported;
            EXPECT_TRUE(frame.function == expected || frame.function == expected + "+0x1")
                << copy.name << ": " << frame.function;
            EXPECT_EQ(frame.line != 0, copy.lines_kept) << copy.name << " " << exported;
        }
        FreeLibrary(module);
    }
}

} // namespace
