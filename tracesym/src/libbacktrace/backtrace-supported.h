/* The libbacktrace configuration built into quarn_tracesym: symbols and lines,
 * memory from VirtualAlloc, states shared by threads. */
#define BACKTRACE_SUPPORTED 1
#define BACKTRACE_USES_MALLOC 0
#define BACKTRACE_SUPPORTS_THREADS 1
#define BACKTRACE_SUPPORTS_DATA 0
