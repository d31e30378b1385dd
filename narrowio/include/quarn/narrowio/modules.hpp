#ifndef QUARN_NARROWIO_MODULES_HPP
#define QUARN_NARROWIO_MODULES_HPP

#include <quarn/narrowio/config.hpp>

#include <string>

// The program's own file, for finding the data and plugins that come with
// it. Loading a module by a UTF-8 name, and the path of any loaded module,
// are the C functions quarn_LoadLibraryA, quarn_LoadLibraryExA and
// quarn_GetModuleFileNameA of <quarn/narrowio.h>.
namespace quarn::narrowio {

// The full path of the process's executable in UTF-8; empty when the system
// cannot tell.
QUARN_NARROWIO_API std::string executable_path();

} // namespace quarn::narrowio

#endif
