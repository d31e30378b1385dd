// Group 6's throw made by libc++ code: a DLL built by zig c++ with libc++ and
// libc++abi linked in, as llvm-mingw's programs are, which the throw benchmark
// loads beside its own g++ throw.
#include "descending_throw.hpp"

#include <chrono>
#include <cstddef>

extern "C" void* __cxa_get_globals();

using quarn_bench::descend_and_throw;
using quarn_bench::small_error;

// This module's own copy of libc++abi's per-thread state, for
// quarn_throwsnap_register_cxa_get_globals.
extern "C" __declspec(dllexport) void* quarn_bench_libcxx_get_globals_address()
{
    return reinterpret_cast<void*>(&__cxa_get_globals);
}

// Nanoseconds for `calls` throws caught `depth` frames up; *had_trace tells
// whether the last catch found a dump through `query`, when there is one.
extern "C" __declspec(dllexport) double quarn_bench_libcxx_time_throws(int depth, std::size_t calls,
                                                                       const void* (*query)(),
                                                                       int* had_trace)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i) {
        try {
            descend_and_throw(depth);
        } catch (const small_error&) {
            *had_trace = query != nullptr && query() != nullptr;
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}
