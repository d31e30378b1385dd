// The minidump that the crash handler writes beside its report, when the
// program asks for one.
#ifndef QUARN_TRACESYM_CRASH_DUMP_HPP
#define QUARN_TRACESYM_CRASH_DUMP_HPP

#include "trace_print.hpp"

#include <windows.h>

namespace quarn::tracesym::detail {

// Takes the folder that QUARN_CRASH_DUMP names, unless a call named one.
// Called when the crash handler is installed: the environment's lock may be
// held by a crashed thread later.
void take_crash_dump_environment();

// Writes the dump of `thread`'s exception, when one is asked for, and a line
// that names it, or says why there is none, to `sink`. Uses the system's
// heap (as DbgHelp does) but not the run-time's.
void write_crash_dump(text_sink& sink, EXCEPTION_RECORD& record, CONTEXT& context, DWORD thread);

// Called by the faulting thread once its wait for the report is over: while
// a dump is being written, waits for `report_done` a while longer, as DbgHelp
// reads the process through the system, which under load can take seconds.
void wait_for_crash_dump(HANDLE report_done);

} // namespace quarn::tracesym::detail

#endif
