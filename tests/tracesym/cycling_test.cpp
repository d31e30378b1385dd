// A module loaded and freed over and over, an address of it resolved after
// each load, as a plugin host does: what the resolver keeps of a load goes
// with its unload. Each load lands where the module never lay before, since
// the test reserves the address space each load left (the reservations are
// not counted), so that nothing of an earlier load can serve a later one.
#include <quarn/tracesym.h>

#include "process_figures.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

struct cycled_module {
    const wchar_t* file;
    // An export, and the function it resolves to.
    const char* entry;
};

const cycled_module modules[] = {
    {L"tracesym_fixture_alpha.dll", "alpha_call"}, // DWARF, read by libbacktrace
    {L"tracesym_msvc_names.dll", "names_entry"},   // a PDB, read by DbgHelp
};

TEST(cycling, modules_loaded_at_new_bases_leave_nothing_behind)
{
    // The first loads start what lives for the process: DbgHelp, the
    // libbacktrace state of the file, the heap's first blocks.
    constexpr int settled = 50;
    constexpr int cycles = 300;
    for (const cycled_module& module : modules) {
        SCOPED_TRACE(testing::Message() << module.entry);
        std::vector<void*> reserved;
        std::size_t reserved_when_settled = 0;
        process_figures when_settled;
        int misnamed = 0;
        for (int cycle = 0; cycle <= cycles; ++cycle) {
            const HMODULE loaded = LoadLibraryW(module.file);
            ASSERT_NE(loaded, nullptr);
            const auto* const entry = reinterpret_cast<const char*>(
                reinterpret_cast<void*>(GetProcAddress(loaded, module.entry)));
            ASSERT_NE(entry, nullptr);
            quarn_resolved_frame frame;
            ASSERT_EQ(quarn_tracesym_resolve(entry + 1, &frame), 1);
            if (std::strcmp(frame.function, module.entry) != 0)
                ++misnamed;
            FreeLibrary(loaded);
            if (void* const kept = VirtualAlloc(loaded, 4096, MEM_RESERVE, PAGE_NOACCESS))
                reserved.push_back(kept);
            if (cycle == settled) {
                when_settled = figures_now();
                reserved_when_settled = reserved.size();
            }
        }
        const process_figures at_end = figures_now();
        const std::size_t own = reserved.size() - reserved_when_settled;
        for (void* kept : reserved)
            VirtualFree(kept, 0, MEM_RELEASE);
        EXPECT_EQ(misnamed, 0);
        // Each load at a new base used to keep the libbacktrace state it read
        // (11 mappings and 128 KiB) or the module DbgHelp was given, which
        // Wine's DbgHelp keeps even once unloaded (3 mappings and 270 KiB).
        const std::size_t growth = at_end.mappings - when_settled.mappings - own;
        EXPECT_LT(growth, (cycles - settled) / 10) << "mappings kept per load";
        EXPECT_LT(at_end.private_bytes, when_settled.private_bytes + 256 * 1024)
            << "grew from " << when_settled.private_bytes;
    }
}

} // namespace
