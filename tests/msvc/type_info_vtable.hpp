// clang's type descriptors refer to type_info's vtable, which MSVC's
// vcruntime library defines and Wine's import libraries do not; catch
// matching never reads it, so an MSVC-ABI test program that throws defines
// it once, by including this header in one of its sources.
#ifndef QUARN_TESTS_MSVC_TYPE_INFO_VTABLE_HPP
#define QUARN_TESTS_MSVC_TYPE_INFO_VTABLE_HPP

asm(".section .rdata,\"dr\"\n"
    ".globl \"??_7type_info@@6B@\"\n"
    "\"??_7type_info@@6B@\":\n"
    ".quad 0\n"
    ".text\n");

#endif
