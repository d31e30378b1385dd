/* The public header as a C program sees it. */
#include <quarn/throwsnap.h>

const void* query_from_c(void)
{
    return quarn_stacktrace_impl_current_exception_stacktrace();
}

_Bool* recording_switch_from_c(void)
{
    return quarn_stacktrace_impl_ref_capture_stacktraces_at_throw();
}

int frame_dump_bytes_from_c(void)
{
    return QUARN_THROWSNAP_FRAME_DUMP_BYTES;
}
