#ifndef QUARN_NARROWIO_HPP
#define QUARN_NARROWIO_HPP

// Everything public of quarn_narrowio. The codecs and converters that the
// library is built on are in quarn/narrowio/detail/.

#include <quarn/narrowio/arguments.hpp>
#include <quarn/narrowio/code_page.h>
#include <quarn/narrowio/convert.hpp>
#include <quarn/narrowio/environment.hpp>
#include <quarn/narrowio/files.hpp>
#include <quarn/narrowio/folders.hpp>
#include <quarn/narrowio/fstream.hpp>
#include <quarn/narrowio/modules.hpp>
#include <quarn/narrowio/stdio.hpp>
#include <quarn/narrowio/streams.hpp>

#endif
