/* Return addresses of the calling process resolved to the module, function,
 * source file and line that hold them: from DWARF for modules built by GCC,
 * from the PDB for modules built for the MSVC ABI, from the export table for
 * modules without debug information.
 *
 * Usable from C and C++ and by compilers of either Windows C++ ABI; it needs
 * no other header. */
#ifndef QUARN_TRACESYM_H
#define QUARN_TRACESYM_H

#if defined(QUARN_TRACESYM_BUILDING)
#define QUARN_TRACESYM_API __declspec(dllexport)
#else
#define QUARN_TRACESYM_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Texts are UTF-8 and zero-terminated; one too long for its array is cut at a
 * character boundary. What is not known is empty, or 0. quarn_frame_record,
 * below, holds texts of any length, and where on the line. */
typedef struct quarn_resolved_frame {
    /* From the base of the module to the address. */
    unsigned long long offset;
    unsigned line;
    /* The base name of the module's file. */
    char module[260];
    /* Demangled; from exports only, the nearest exported name before the
     * address and the distance from it, as in "RaiseException+0x6e". */
    char function[1024];
    /* As the debug information names it, joined with the directory of the
     * compilation when it is relative and that directory is recorded. */
    char file[1024];
} quarn_resolved_frame;

/* Resolves a return address: the call before it is what is looked up, so the
 * line is the call's. Fills *frame and returns 1 when the address lies in a
 * module of the process; otherwise, or for a null frame, returns 0 (with
 * *frame emptied when there is one). Safe to call from several threads at
 * once; never throws. */
QUARN_TRACESYM_API int quarn_tracesym_resolve(const void* return_address,
                                              quarn_resolved_frame* frame);

typedef struct quarn_resolved_chain_frame {
    quarn_resolved_frame frame;
    /* Nonzero when this frame's function was inlined into the next one. */
    int inlined;
} quarn_resolved_chain_frame;

/* The frames of one return address: its inline chain innermost first, then the function that
   contains it. Fills up to `capacity` and returns how many frames the address has (at least 1
   when it lies in a module of the process), 0 otherwise. */
QUARN_TRACESYM_API int quarn_tracesym_resolve_chain(const void* return_address,
                                                    quarn_resolved_chain_frame* frames,
                                                    int capacity);

/* One frame of a return address, with texts of any length in buffers of the
 * caller's. Before a call the caller sets `size` to sizeof(quarn_frame_record)
 * and each text's buffer and capacity in bytes (a null buffer with a capacity
 * of 0 asks for the size alone). The call stores each text as it stores the
 * texts of quarn_resolved_frame, cut at a character boundary to capacity - 1
 * bytes and a terminating 0 when it does not fit (nothing for a capacity of
 * 0), and sets each `*_size` to the bytes the whole text needs with its
 * terminator: a text fitted when its size is at most its capacity, and a
 * caller may call again with buffers that large. What is not known is an
 * empty text, or 0. Later versions of the library may add fields at the end
 * and fill only those that `size` covers. */
typedef struct quarn_frame_record {
    unsigned long long size;
    unsigned long long offset;
    unsigned line;
    /* Where on the line, from 1, as the debug information gives it (GCC's
     * DWARF does; a PDB does when clang was given -gcolumn-info); 0 when not
     * known. */
    unsigned column;
    /* Nonzero when this frame's function was inlined into the next one. */
    int inlined;
    /* The base name of the module's file. */
    char* module;
    unsigned long long module_capacity;
    unsigned long long module_size;
    /* As in quarn_resolved_frame. */
    char* function;
    unsigned long long function_capacity;
    unsigned long long function_size;
    char* file;
    unsigned long long file_capacity;
    unsigned long long file_size;
} quarn_frame_record;

/* quarn_tracesym_resolve into a record: fills *frame and returns 1 when the
 * address lies in a module of the process; otherwise, or for a null frame or
 * one whose `size` is smaller than this header's record, returns 0 (with the
 * texts emptied and the numbers 0 when there is a frame of that size). */
QUARN_TRACESYM_API int quarn_tracesym_resolve_record(const void* return_address,
                                                     quarn_frame_record* frame);

/* quarn_tracesym_resolve_chain into records, each with its own buffers: fills
 * up to `capacity` and returns how many frames the address has (at least 1
 * when it lies in a module of the process), 0 otherwise or when one of the
 * `capacity` records has a `size` smaller than this header's record. */
QUARN_TRACESYM_API int quarn_tracesym_resolve_chain_records(const void* return_address,
                                                            quarn_frame_record* frames,
                                                            int capacity);

/* An option of quarn_tracesym_format_frame: "(module+0xOFFSET)" follows the
 * source too, where it otherwise stands only for a frame without one. */
#define QUARN_TRACESYM_FRAME_PLACE 2

/* One frame of `return_address` as the printing functions show it, without
 * their "#N ": "function at file:line"; "function (module+0xOFFSET)" without
 * a source; "module+0xOFFSET" without a name; "0xADDRESS" in no module; then
 * " [inlined]" for a frame inlined into the next. `frame` is a record as the
 * resolver fills it, whose texts are read to their terminators (a null text
 * is empty); only its texts, offset, line and inlined are read, not its size
 * or capacities. Stores at most capacity - 1 bytes of the text and a
 * terminating 0 into `text` (nothing for a capacity of 0) and returns the
 * length of the whole text, which is larger than what was stored when it did
 * not fit; 0 for a null frame. Needs no memory; never throws. */
QUARN_TRACESYM_API unsigned long long quarn_tracesym_format_frame(const void* return_address,
                                                                  const quarn_frame_record* frame,
                                                                  int options, char* text,
                                                                  unsigned long long capacity);

/* The calling thread's return addresses, innermost first, leaving out `skip` frames above the
   caller; returns how many were stored. Any thread, any time. */
QUARN_TRACESYM_API int quarn_tracesym_capture(int skip, void** addresses, int capacity);

/* An option of the printing functions: every frame, where they otherwise leave
 * out the trace libraries', the system's and the run-times' frames at the
 * innermost end (the throw machinery) and the run-time's thread or process
 * start at the outermost end. Without it they take the environment variable
 * QUARN_BACKTRACE, as QUARN_TRACESYM_FRAMES_FROM_ENVIRONMENT below says. */
#define QUARN_TRACESYM_ALL_FRAMES 1

/* Writes a trace to a file handle (a HANDLE): `heading` as a line when it is
 * not null, then `note` as a line when it is not null, then one line per frame
 * of `count` return addresses, innermost first, each address's inline chain
 * expanded: "#N function at file:line", an inlined frame marked "[inlined]",
 * "module+0xOFFSET" where no source is known. On a console the text goes out
 * as UTF-16 through WriteConsoleW, coloured unless the environment variable
 * NO_COLOR is set and not empty; anywhere else as UTF-8 bytes. To standard
 * output, standard error or a console, what the program wrote before goes
 * first: what quarn_narrowio's streams hold, when that DLL is loaded, and the
 * stdout and stderr of the C run-time this library was built for (msvcrt.dll
 * or the UCRT). Returns 1 when all of it was written, 0 otherwise. */
QUARN_TRACESYM_API int quarn_tracesym_print_trace(void* file_handle, const char* heading,
                                                  const char* note,
                                                  const void* const* return_addresses, int count,
                                                  int options);

/* The same text, uncoloured, into `text`: at most capacity - 1 bytes and a
 * terminating 0 (nothing for a capacity of 0). Returns the length of the
 * whole text, which is larger than what was stored when it did not fit. */
QUARN_TRACESYM_API unsigned long long
quarn_tracesym_format_trace(char* text, unsigned long long capacity, const char* heading,
                            const char* note, const void* const* return_addresses, int count,
                            int options);

/* How the printing functions show a trace, for the functions below that take
 * one. A caller zeroes the struct (every default is 0, and gives the text of
 * the functions above), sets `size` to sizeof(quarn_trace_options) and then
 * the fields it wants. Later versions of the library may add fields at the
 * end and read only those that `size` covers; a struct smaller than this
 * first version is refused. */
typedef struct quarn_trace_options {
    unsigned long long size;
    /* Which frames: QUARN_TRACESYM_FRAMES_*. */
    int frames;
    /* Frames whose module's file name starts with one of these (case aside),
     * or whose function name starts with one of these, are left out: lists
     * ended by a null pointer; a null list leaves nothing out. */
    const char* const* hidden_modules;
    const char* const* hidden_functions;
    /* Called for each frame that the rest leaves in, an inline chain's frames
     * each on their own: a frame is shown when it returns nonzero. Its record
     * holds the frame as resolved (texts whole, before paths and names are
     * shortened; empty for an address in no module). A predicate that throws
     * (from C++) keeps the frame. Null shows every frame; the crash handler
     * takes none. */
    int (*keep_frame)(void* context, const quarn_frame_record* frame);
    void* keep_frame_context;
    /* How a source file is shown: QUARN_TRACESYM_PATHS_*; `path_base` is the
     * folder of QUARN_TRACESYM_PATHS_RELATIVE. */
    int paths;
    const char* path_base;
    /* Nonzero shows each function's template arguments as "<...>". */
    int prune_templates;
    /* QUARN_TRACESYM_COLOUR_*. */
    int colour;
    /* Where "(module+0xOFFSET)" goes: QUARN_TRACESYM_ADDRESSES_*. */
    int addresses;
    /* Nonzero puts a frame's source on a line of its own below its function,
     * as "    at file:line". */
    int two_lines;
    /* Nonzero shows "file:line:column" where the column is known. */
    int columns;
    /* Below each frame with a file and a line, the lines of its source from
     * this many before its line to this many after it, each with its number,
     * the frame's line marked "> " (and coloured as the function is): as
     * "  > 17 |     throw error;". A file that cannot be shown gets one line
     * saying why: "    source not shown: no such file (error 2)", a binary
     * file, a line past its end. 0 shows none. Tabs are shown as spaces to
     * stops of 4 columns, what is not UTF-8 and control characters as U+FFFD,
     * a line longer than 200 columns cut and marked " [line cut]". At most
     * the first 4 MiB of a file are read; the process keeps the latest 16
     * files read (about 16 MiB) for later traces. The crash handler never
     * shows source lines, whose reading needs the heap. */
    unsigned source_lines;
} quarn_trace_options;

/* quarn_trace_options.frames. "From the environment" takes the variable
 * QUARN_BACKTRACE: "0" shows the heading and the note alone, "1" trims, "full"
 * shows every frame, and any other value, or none, trims as the functions
 * above do. The other values are explicit and beat the variable. */
#define QUARN_TRACESYM_FRAMES_FROM_ENVIRONMENT 0
/* From the first frame outside the throw machinery to the last before the
 * thread's or process's start, as QUARN_TRACESYM_ALL_FRAMES describes. */
#define QUARN_TRACESYM_FRAMES_TRIMMED 1
#define QUARN_TRACESYM_FRAMES_ALL 2
/* The heading and the note alone. */
#define QUARN_TRACESYM_FRAMES_NONE 3

/* quarn_trace_options.paths: whole, as the debug information names the file;
 * relative to `path_base` for a file under it (any other whole); the file's
 * name alone. '/' and '\' are one separator, and letters are compared case
 * aside, as Windows compares paths. */
#define QUARN_TRACESYM_PATHS_WHOLE 0
#define QUARN_TRACESYM_PATHS_RELATIVE 1
#define QUARN_TRACESYM_PATHS_FILE_NAME 2

/* quarn_trace_options.colour. Automatic colours a console unless NO_COLOR is
 * set and not empty. On colours a console whatever NO_COLOR says, and writes
 * ANSI colour sequences anywhere else (a file, a pipe, a formatted text);
 * off never colours. */
#define QUARN_TRACESYM_COLOUR_AUTOMATIC 0
#define QUARN_TRACESYM_COLOUR_ON 1
#define QUARN_TRACESYM_COLOUR_OFF 2

/* quarn_trace_options.addresses. Automatic shows "(module+0xOFFSET)" for a
 * frame without a source; on for every frame; off for none but a frame that
 * has neither a name nor a source, which has nothing else to show. */
#define QUARN_TRACESYM_ADDRESSES_AUTOMATIC 0
#define QUARN_TRACESYM_ADDRESSES_ON 1
#define QUARN_TRACESYM_ADDRESSES_OFF 2

/* quarn_tracesym_print_trace and quarn_tracesym_format_trace as `options`
 * says; a null `options` is every default. For a struct of an unknown `size`
 * (smaller than this header's first version), nothing is written: the first
 * returns 0, the second stores an empty text and returns 0. */
QUARN_TRACESYM_API int quarn_tracesym_print_trace_with(void* file_handle, const char* heading,
                                                       const char* note,
                                                       const void* const* return_addresses,
                                                       int count,
                                                       const quarn_trace_options* options);
QUARN_TRACESYM_API unsigned long long
quarn_tracesym_format_trace_with(char* text, unsigned long long capacity, const char* heading,
                                 const char* note, const void* const* return_addresses, int count,
                                 const quarn_trace_options* options);

/* quarn_tracesym_format_frame as `options` says (its frames, its filters,
 * its predicate and its source lines aside: one frame is always shown); two lines are split by a
 * "\n". A null `options` is every default; one of an unknown `size` stores an
 * empty text and returns 0. */
QUARN_TRACESYM_API unsigned long long
quarn_tracesym_format_frame_with(const void* return_address, const quarn_frame_record* frame,
                                 const quarn_trace_options* options, char* text,
                                 unsigned long long capacity);

/* The options the crash handler reports with, copied (the lists and the base
 * folder included). A struct with a predicate is refused: the crash handler
 * runs no code of the program's. Its frames "from the environment" take
 * QUARN_BACKTRACE as it was when the handler was installed. A null `options`
 * puts every default back. Returns 1, or 0 (leaving the setting as it was)
 * for a struct of an unknown size, one with a predicate, or lists and a base
 * longer than the handler keeps: 64 names of each list, 4096 bytes of text
 * in all. Safe from any thread before a crash; the handler need not be
 * installed yet. */
QUARN_TRACESYM_API int quarn_tracesym_set_crash_trace_options(const quarn_trace_options* options);

/* A return address by module alone, which needs no debug information:
 * "module+0xOFFSET", the base name of the module's file and the address's
 * offset from where the module is loaded, or "0xADDRESS" when no loaded
 * module holds it. Into `text` as quarn_tracesym_format_trace stores its
 * text; returns the length of the whole text. */
QUARN_TRACESYM_API unsigned long long
quarn_tracesym_format_address(char* text, unsigned long long capacity, const void* return_address);

/* From this call on, an exception that no handler of the program takes (an
 * access violation, an illegal instruction, a division by zero, a stack
 * overflow or any other) writes its name, its address and the faulting
 * thread's resolved trace to standard error, after what the program's output
 * held (waited for until a second after its delivery stops running, as it
 * does on a lock a crashed thread holds);
 * threads that crash meanwhile are named at its end. Then the process goes on
 * to the handling it would have had without this call, so its exit code
 * stays. A stack overflow is reported as soon as it happens, even where a
 * handler of the program takes it later. The thread that reports never keeps
 * the process alive: when the program's last thread ends, the process ends
 * with that thread's exit code (with a stack overflow's when the system ended
 * that thread alone). The top-level filter that was installed before is asked
 * first; a filter installed later replaces this one. Returns 1, or 0 when the
 * handler could not be installed. Calling it again does nothing. */
QUARN_TRACESYM_API int quarn_tracesym_install_crash_handler(void);

/* Asks the crash handler to write a minidump too, for a debugger to open
 * after the process has ended: into `folder_utf8` (UTF-8; a relative one is
 * taken from the current folder at this call), named
 * "PROGRAM-YYYYMMDD-HHMMSS-PROCESS-THREAD.dmp" from the program's file name,
 * the UTC time, the process and the faulting thread, the exception given by
 * that thread's context. The dump holds the threads, their stacks, the
 * modules and their data sections; one that would be larger than
 * `size_cap` bytes (0: no cap) is written without memory: the threads'
 * contexts, the modules and the exception alone. The report's last line
 * names the file, or says what could not be written and why: a folder that
 * does not exist or cannot be written, a full disk, a cap that even the dump
 * without memory passes. The exit code stays as it is without a dump; the
 * faulting thread waits for a dump being written up to 40 seconds beyond the
 * report's 20, and a dump not done by then is left cut short. With
 * no call, the environment variable QUARN_CRASH_DUMP, read when the handler
 * is installed, names the folder (without a cap); a call replaces what it
 * named, and a null or empty folder writes no dump. DbgHelp is loaded by the
 * call that names a folder. Returns 1, or 0 (leaving the setting as it was)
 * for a folder that is not UTF-8 or too long, or when the system's DbgHelp
 * cannot write minidumps. Safe from any thread. */
QUARN_TRACESYM_API int quarn_tracesym_set_crash_dump(const char* folder_utf8,
                                                     unsigned long long size_cap);

#ifdef __cplusplus
}
#endif

#endif
