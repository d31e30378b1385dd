#ifndef QUARN_NARROWIO_DETAIL_FIND_DATA_HPP
#define QUARN_NARROWIO_DETAIL_FIND_DATA_HPP

#include <quarn/narrowio/config.hpp>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quarn::narrowio::detail {

// The listing entry `wide` as quarn_FindFirstFileA and quarn_FindNextFileA
// give it in `data`, and as quarn_FindDataFileNameA then finds its whole
// name. Its own function so that a name no volume of the test machine can
// hold can be tried.
QUARN_NARROWIO_API void give_find_entry(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& data);

} // namespace quarn::narrowio::detail

#endif
