// Turns a frame dump into lines of `module+0xOFFSET`: the file name of the
// module that holds each return address and the address's offset from where
// the module is loaded, which tools such as addr2line resolve against the
// module's file (after adding its image base). The functions are in
// quarn_tracesym, which the trace library's targets bring along; built by g++,
// they link from code of the same C++ ABI only. <quarn/tracesym.hpp> resolves
// the same frames to functions and lines.
#ifndef QUARN_THROWSNAP_FORMAT_HPP
#define QUARN_THROWSNAP_FORMAT_HPP

#include <quarn/throwsnap.h>
#include <quarn/tracesym.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::stacktrace {

// `module+0xOFFSET`, or `0xADDRESS` when no loaded module holds the address.
QUARN_TRACESYM_API std::string format_frame(std::uint64_t address);

// One line per address of the dump, innermost first; none for a null dump.
QUARN_TRACESYM_API std::vector<std::string> format_frame_dump(const void* dump);

} // namespace quarn::stacktrace

#endif
