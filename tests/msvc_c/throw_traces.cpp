// An MSVC-style C++ program (clang for the MSVC target, MSVC-compatible C
// headers, vcruntime140.dll and ucrtbase.dll; no C++ standard library, since
// there is no MS STL here) whose throws are recorded by quarn_throwsnap and
// resolved by quarn_tracesym through their C interfaces alone: the throwing
// function, this file and the line of the throw, from the program's PDB.
#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>

#include <stdio.h>
#include <string.h>

#include "type_info_vtable.hpp"

namespace {

int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            printf("%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                         \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

struct failure {
    int code;
};

int throw_line = 0;
int rethrow_line = 0;

__declspec(noinline) void throw_failure(int code)
{
    throw_line = __LINE__ + 1;
    throw failure{code};
}

__declspec(noinline) void rethrow_it()
{
    try {
        throw_failure(2);
    } catch (const failure&) {
        rethrow_line = __LINE__ + 1;
        throw;
    }
}

// The frame of the dump in `function`, resolved; false when there is none.
bool frame_in(const void* dump, const char* function, quarn_resolved_frame* frame)
{
    const unsigned long long* slot = static_cast<const unsigned long long*>(dump);
    for (int i = 0; dump != nullptr && i < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slot[i]; ++i)
        if (quarn_tracesym_resolve(reinterpret_cast<const void*>(slot[i]), frame) &&
            strstr(frame->function, function) != nullptr)
            return true;
    return false;
}

bool ends_with(const char* text, const char* end)
{
    const size_t length = strlen(text);
    const size_t end_length = strlen(end);
    return length >= end_length && strcmp(text + length - end_length, end) == 0;
}

void check_frame(const void* dump, const char* function, int line)
{
    quarn_resolved_frame frame;
    CHECK(frame_in(dump, function, &frame));
    CHECK(ends_with(frame.file, "throw_traces.cpp"));
    CHECK(static_cast<int>(frame.line) == line);
    CHECK(strcmp(frame.module, "msvc_throw_traces.exe") == 0);
}

// The trace as the printing functions show it, for the driver to read.
void print_trace(const void* dump, const char* heading)
{
    const unsigned long long* slot = static_cast<const unsigned long long*>(dump);
    int count = 0;
    while (count < QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES && slot[count] != 0)
        ++count;
    static char text[16384];
    const unsigned long long length = quarn_tracesym_format_trace(
        text, sizeof text, heading, nullptr, reinterpret_cast<const void* const*>(dump), count, 0);
    CHECK(length > 0 && length < sizeof text);
    fputs(text, stdout);
}

void a_throw_has_its_trace()
{
    try {
        throw_failure(1);
    } catch (const failure& caught) {
        CHECK(caught.code == 1);
        const void* const dump = quarn_stacktrace_impl_current_exception_stacktrace();
        CHECK(dump != nullptr);
        if (dump == nullptr)
            return;
        check_frame(dump, "throw_failure", throw_line);
        CHECK(quarn_throwsnap_current_exception_rethrow_stacktrace() == nullptr);
        print_trace(dump, "thrown:");
    }
    CHECK(quarn_stacktrace_impl_current_exception_stacktrace() == nullptr);
}

void a_rethrow_has_both()
{
    try {
        rethrow_it();
    } catch (const failure& caught) {
        CHECK(caught.code == 2);
        const void* const first = quarn_stacktrace_impl_current_exception_stacktrace();
        const void* const again = quarn_throwsnap_current_exception_rethrow_stacktrace();
        CHECK(first != nullptr && again != nullptr);
        if (first == nullptr || again == nullptr)
            return;
        check_frame(first, "throw_failure", throw_line);
        check_frame(again, "rethrow_it", rethrow_line);
    }
}

} // namespace

int main()
{
    a_throw_has_its_trace();
    a_rethrow_has_both();
    printf("%s\n", failures == 0 ? "passed" : "FAILED");
    return failures;
}
