/* Throw-time stack traces: while a handler runs, the return addresses that
 * were on the stack when its exception was thrown.
 *
 * Usable from C and C++ and by compilers of either Windows C++ ABI; it needs
 * no other header. */
#ifndef QUARN_THROWSNAP_H
#define QUARN_THROWSNAP_H

#if defined(QUARN_THROWSNAP_BUILDING)
#define QUARN_THROWSNAP_API __declspec(dllexport)
#else
#define QUARN_THROWSNAP_API __declspec(dllimport)
#endif

/* A frame dump is an array of 64-bit return addresses, innermost frame first,
 * ended by a 0 slot; nothing after that slot is meaningful. */
#define QUARN_THROWSNAP_FRAME_DUMP_BYTES 4096
#define QUARN_THROWSNAP_FRAME_DUMP_ADDRESSES 511

#ifdef __cplusplus
#define QUARN_THROWSNAP_BOOL bool
extern "C" {
#else
#define QUARN_THROWSNAP_BOOL _Bool
#endif

/* The frame dump of the exception the calling thread is handling, or null
 * when it handles none or none was recorded for it. The dump stays valid until
 * the thread throws again outside this handler's nesting level or ends. */
QUARN_THROWSNAP_API const void* quarn_stacktrace_impl_current_exception_stacktrace(void);

/* The frame dump of the latest rethrow of that exception (`throw;`, or
 * std::rethrow_exception), or null when it was not rethrown or that was not
 * recorded; the dump above then stays that of its first throw. An
 * exception_ptr rethrown on any thread finds its first throw among the
 * process's latest 32; when that throw is older, the dump above is the
 * rethrow's and this is null. Valid as long as the dump above. */
QUARN_THROWSNAP_API const void* quarn_throwsnap_current_exception_rethrow_stacktrace(void);

/* For an exception object that a std::exception_ptr of libstdc++ or libc++
 * holds (the thrown object, as a handler catching it by reference sees it;
 * such as std::nested_exception::nested_ptr() keeps): copies the frame dump of
 * its first throw into `dump` (QUARN_THROWSNAP_FRAME_DUMP_BYTES) and returns
 * 1, or stores an empty dump and returns 0 when none is known. It is found
 * among the calling thread's recorded throws, then among the process's latest
 * 32 recorded g++ and libc++ first throws, so an exception thrown on another
 * thread has it too. The object is read (the run-time's header in front of
 * it) but not changed; a null object, or one thrown while recording was off,
 * gives 0. */
QUARN_THROWSNAP_API int quarn_throwsnap_exception_object_stacktrace(const void* object, void* dump);

/* The same for the latest rethrow of that object (`throw;`, or
 * std::rethrow_exception) on the calling thread: 0 when it was not rethrown
 * there or that was not recorded. */
QUARN_THROWSNAP_API int quarn_throwsnap_exception_object_rethrow_stacktrace(const void* object,
                                                                            void* dump);

/* The calling thread's recording switch, read and written through the
 * pointer; a change applies from the thread's next throw. */
QUARN_THROWSNAP_API QUARN_THROWSNAP_BOOL*
quarn_stacktrace_impl_ref_capture_stacktraces_at_throw(void);

/* For a module that links libc++abi statically (zig c++, clang with a static
 * libc++), whose copy keeps the exceptions it handles where the library
 * cannot find it: call once, before the handler's query, with that module's
 * own __cxa_get_globals (declare it as returning void*). For libc++ in a DLL,
 * the same call with the function the DLL exports. Its throws are recorded
 * without the call. Returns 1 when the copy is known (also when it already
 * was), 0 for a null function or when 4 copies are known already. A copy is
 * forgotten when the module that holds the function is unloaded. */
QUARN_THROWSNAP_API int quarn_throwsnap_register_cxa_get_globals(void* (*cxa_get_globals)(void));

#ifdef __cplusplus
}

/* The library is built by g++, so this name only links from code of the same
 * C++ ABI. */
#if !defined(_MSC_VER)
namespace quarn {
namespace stacktrace {
namespace impl {
/* Does nothing, in either configuration of the library. It is exported beside
 * the two functions above so that code which calls it links against either
 * DLL; and there is nothing for it to check, since a thread's traces are meant
 * to outlive their handlers, until a later throw reuses their slots or the
 * thread ends. */
QUARN_THROWSNAP_API void assert_no_pending_traces();
} // namespace impl
} // namespace stacktrace
} // namespace quarn
#endif
#endif

#endif
