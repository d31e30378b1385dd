/* A C program that starts and exits, printing one line with
   QUARN_BENCH_LINE. The start-up benchmark builds it as the toolchain makes
   it and ported (the port header and quarn::narrowio_main), and with
   QUARN_BENCH_LOADS as the stock program made to load one more of the
   DLLs that a ported program loads, by taking the address of a function
   there. */
#include <stdio.h>

#if defined(QUARN_BENCH_LOADS_WINPTHREAD)
#include <pthread.h>
static pthread_t (*volatile loaded)(void) = pthread_self;
#elif defined(QUARN_BENCH_LOADS_LIBGCC)
#include <unwind.h>
static _Unwind_Reason_Code (*volatile loaded)(_Unwind_Trace_Fn, void*) = _Unwind_Backtrace;
#elif defined(QUARN_BENCH_LOADS_LIBSTDCXX)
/* libstdc++'s C-linkage entry for the space of a thrown object. */
void* __cxa_allocate_exception(size_t size);
static void* (*volatile loaded)(size_t) = __cxa_allocate_exception;
#endif

int main(void)
{
#if defined(QUARN_BENCH_LOADS_WINPTHREAD) || defined(QUARN_BENCH_LOADS_LIBGCC) ||                  \
    defined(QUARN_BENCH_LOADS_LIBSTDCXX)
    (void)loaded;
#endif
#ifdef QUARN_BENCH_LINE
    puts("a line of text");
#endif
    return 0;
}
