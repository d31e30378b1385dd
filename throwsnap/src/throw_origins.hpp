#ifndef QUARN_THROWSNAP_THROW_ORIGINS_HPP
#define QUARN_THROWSNAP_THROW_ORIGINS_HPP

#include <cstdint>

// The dumps of the process's latest GNU-style throws, by thrown object and
// type, for std::rethrow_exception: it throws a stored object once more,
// maybe on another thread and after the thread that threw it first ended,
// and that throw's dump is the one its handlers want. A throw's own dump is
// reused by its thread's next throws, so these are copies. Only so many are
// kept; an object whose throw is older has no origin.
namespace quarn::stacktrace::impl {

inline constexpr int kept_origins = 32;

// Keeps a copy of the dump of a first throw of the object.
void keep_origin(const void* object, const void* type, const std::uint64_t* dump);

// Copies the dump of the latest first throw of an object of that address and
// type into dump; false when none is kept.
bool copy_origin(const void* object, const void* type, std::uint64_t* dump);

// Whether any dump is kept.
bool origins_kept();

// Whether a dump is kept for an object of that address, for a first throw of
// it on the calling thread.
bool origin_kept(const void* object);

// Forgets every dump kept for an object of that address, for a first throw
// of it that is not recorded: whatever lay there before is gone.
void forget_origins_of(const void* object);

// At an unload of the library.
void release_origins();

} // namespace quarn::stacktrace::impl

#endif
