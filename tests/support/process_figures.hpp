// What a process holds, for tests that load and free modules over and over
// and check that nothing piles up.
#ifndef QUARN_TESTS_SUPPORT_PROCESS_FIGURES_HPP
#define QUARN_TESTS_SUPPORT_PROCESS_FIGURES_HPP

#include <windows.h>

#include <psapi.h>

#include <cstddef>

struct process_figures {
    // Allocations of address space: each VirtualAlloc, mapped view and
    // module is one, however many regions of different protection it holds.
    std::size_t mappings = 0;
    // Committed private memory. Wine answers no handle count
    // (GetProcessHandleCount gives 0), so handles are not counted.
    std::size_t private_bytes = 0;
};

inline process_figures figures_now()
{
    process_figures now;
    const void* last_base = nullptr;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_FREE && region.AllocationBase != last_base) {
            ++now.mappings;
            last_base = region.AllocationBase;
        }
    }
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        now.private_bytes = counters.PagefileUsage;
    return now;
}

#endif
