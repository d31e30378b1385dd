#ifndef QUARN_TESTS_THROWSNAP_STACK_FRAMES_HPP
#define QUARN_TESTS_THROWSNAP_STACK_FRAMES_HPP

#include <windows.h>

#include <cstdint>
#include <vector>

// Where the addresses of a frame dump lead, told from the unwind tables that
// every x64 function with a frame of its own has.
namespace stack_frames {

inline std::uint64_t function_start(std::uint64_t address)
{
    DWORD64 image_base = 0;
    const RUNTIME_FUNCTION* const function = RtlLookupFunctionEntry(address, &image_base, nullptr);
    return function == nullptr ? 0 : image_base + function->BeginAddress;
}

// A return address follows its call, which may be a function's last
// instruction: the byte before it is inside the calling function.
inline bool returns_into(std::uint64_t return_address, const void* function)
{
    const std::uint64_t start = function_start(reinterpret_cast<std::uint64_t>(function));
    return start != 0 && function_start(return_address - 1) == start;
}

inline bool in_module(std::uint64_t address, HMODULE module)
{
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(address), &found) &&
           found == module;
}

// The addresses of a dump, up to its terminator.
inline std::vector<std::uint64_t> addresses(const void* dump)
{
    std::vector<std::uint64_t> result;
    for (const auto* slot = static_cast<const std::uint64_t*>(dump); *slot != 0; ++slot)
        result.push_back(*slot);
    return result;
}

// The index of the first address that returns into function, or -1.
inline int first_return_into(const std::vector<std::uint64_t>& frames, const void* function)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (returns_into(frames[i], function))
            return static_cast<int>(i);
    return -1;
}

// Runs f with at least depth more frames on the stack. The barrier keeps the
// recursion from being turned into a loop.
template <class F> [[gnu::noipa]] int at_depth(int depth, F& f)
{
    int result = depth == 0 ? (f(), 0) : at_depth(depth - 1, f);
    asm volatile("" : "+r"(result));
    return result;
}

} // namespace stack_frames

#endif
