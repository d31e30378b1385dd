#ifndef QUARN_NARROWIO_HPP
#define QUARN_NARROWIO_HPP

// Everything public of quarn_narrowio.

#include <quarn/narrowio/codecs.hpp>
#include <quarn/narrowio/console_buffers.hpp>
#include <quarn/narrowio/scratch.hpp>
#include <quarn/narrowio/transcode.hpp>

#if defined(_WIN32)
#include <quarn/narrowio/environment.hpp>
#include <quarn/narrowio/files.hpp>
#include <quarn/narrowio/streams.hpp>
#endif

#endif
