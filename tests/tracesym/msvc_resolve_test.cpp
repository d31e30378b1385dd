// An MSVC-ABI program that throws, catches, takes the dump of its throw from
// quarn_throwsnap and resolves it through the C interface of quarn_tracesym:
// from its PDB, or, run with --pdb-missing after its PDB was deleted, to
// empty fields. Built by clang for the MSVC target without any C or C++
// library headers, so the few functions it needs are declared here.
#include "long_identifier.hpp"
#include "msvc_test.hpp"

#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>

extern "C" int __cdecl strcmp(const char* a, const char* b);
extern "C" unsigned long long __cdecl strlen(const char* text);

namespace {

struct error {
    int id;
};

bool ends_with(const char* text, const char* end)
{
    const unsigned long long a = strlen(text), b = strlen(end);
    return a >= b && strcmp(text + a - b, end) == 0;
}

} // namespace

volatile int sink;

namespace app {

const int leaf_line = __LINE__ + 3;
__declspec(noinline) void leaf(int id)
{
    throw error{id};
}

const int middle_line = __LINE__ + 3;
__declspec(noinline) void middle(int id)
{
    leaf(id);
    sink = id;
}

__declspec(noinline) const void* return_address()
{
    return __builtin_return_address(0);
}

// Functions whose names outgrow a buffer of 1,024 units: one called, one
// inlined into its caller.
__declspec(noinline) const void* LONG_IDENTIFIER(called)()
{
    const void* const at = return_address();
    sink = 1;
    return at;
}

__forceinline const void* LONG_IDENTIFIER(inlined)()
{
    const void* const at = return_address();
    sink = 2;
    return at;
}

__declspec(noinline) const void* holds_the_inlined()
{
    const void* const at = LONG_IDENTIFIER(inlined)();
    sink = 3;
    return at;
}

} // namespace app

namespace {

quarn_frame_record function_record(char* function, unsigned long long capacity)
{
    quarn_frame_record record = {};
    record.size = sizeof record;
    record.function = function;
    record.function_capacity = capacity;
    return record;
}

// Long names come whole from the PDB, called or inlined, with their
// parameters and their namespace as llvm-symbolizer shows them.
void check_long_names()
{
    const char* const called = "app::" LONG_IDENTIFIER_TEXT(called) "(void)";
    char function[2048];
    quarn_frame_record record = function_record(function, sizeof function);
    CHECK(quarn_tracesym_resolve_record(app::LONG_IDENTIFIER(called)(), &record) == 1);
    CHECK(strcmp(function, called) == 0 && record.function_size == strlen(called) + 1);

    // Where Wine's DbgHelp leaves out the namespace of an inlined function.
    const char* const inlined = "app::" LONG_IDENTIFIER_TEXT(inlined);
    char functions[2][2048];
    quarn_frame_record chain[2] = {function_record(functions[0], sizeof functions[0]),
                                   function_record(functions[1], sizeof functions[1])};
    CHECK(quarn_tracesym_resolve_chain_records(app::holds_the_inlined(), chain, 2) == 2);
    CHECK(strcmp(functions[0], inlined) == 0 && chain[0].function_size == strlen(inlined) + 1);
    CHECK(chain[0].inlined != 0 && strcmp(functions[1], "app::holds_the_inlined(void)") == 0);
}

} // namespace

int main(int argc, char** argv)
{
    const bool pdb_missing = argc > 1 && strcmp(argv[1], "--pdb-missing") == 0;
    try {
        app::middle(1);
    } catch (const error&) {
        const auto* slots = static_cast<const unsigned long long*>(
            quarn_stacktrace_impl_current_exception_stacktrace());
        CHECK(slots != nullptr);
        int leaf = -1, in_program = 0;
        quarn_resolved_frame frames[64];
        for (int i = 0; slots != nullptr && slots[i] != 0 && i < 64; ++i) {
            quarn_resolved_frame& frame = frames[i];
            CHECK(quarn_tracesym_resolve(reinterpret_cast<const void*>(slots[i]), &frame) == 1);
            printf("  %s+0x%llx %s %s:%u\n", frame.module, frame.offset, frame.function, frame.file,
                   frame.line);
            if (!ends_with(frame.module, pdb_missing ? "tracesym_msvc_nopdb_tests.exe"
                                                     : "tracesym_msvc_tests.exe"))
                continue;
            ++in_program;
            if (pdb_missing) {
                CHECK(frame.function[0] == '\0' && frame.file[0] == '\0' && frame.line == 0);
                CHECK(frame.offset != 0);
            } else if (strcmp(frame.function, "app::leaf(int)") == 0) {
                leaf = i;
            }
        }
        CHECK(in_program >= 3);
        if (!pdb_missing) {
            CHECK(leaf >= 0);
            if (leaf >= 0) {
                CHECK(ends_with(frames[leaf].file, "msvc_resolve_test.cpp"));
                CHECK(frames[leaf].line == static_cast<unsigned>(app::leaf_line));
                CHECK(strcmp(frames[leaf + 1].function, "app::middle(int)") == 0);
                CHECK(frames[leaf + 1].line == static_cast<unsigned>(app::middle_line));
                CHECK(strcmp(frames[leaf + 2].function, "main") == 0);
                // The same through a record, laid out alike by both ABIs.
                char function[16], file[512];
                quarn_frame_record record = {};
                record.size = sizeof record;
                record.function = function;
                record.function_capacity = sizeof function;
                record.file = file;
                record.file_capacity = sizeof file;
                CHECK(quarn_tracesym_resolve_record(reinterpret_cast<const void*>(slots[leaf]),
                                                    &record) == 1);
                CHECK(strcmp(function, "app::leaf(int)") == 0 && record.function_size == 15);
                CHECK(strcmp(file, frames[leaf].file) == 0 && record.line == frames[leaf].line);
                CHECK(record.offset == frames[leaf].offset && record.column == 0);
            }
        }
    }
    if (!pdb_missing)
        check_long_names();
    quarn_resolved_frame frame;
    CHECK(quarn_tracesym_resolve(nullptr, &frame) == 0 && frame.module[0] == '\0');
    CHECK(quarn_tracesym_resolve(reinterpret_cast<const void*>(&app::leaf), nullptr) == 0);
    printf("%s: %d failed checks\n", failures == 0 ? "PASSED" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
