#ifndef QUARN_NARROWIO_INTERNAL_INVALID_ARGUMENT_HPP
#define QUARN_NARROWIO_INTERNAL_INVALID_ARGUMENT_HPP

#include <cerrno>

namespace quarn::narrowio {

// The run-time documents a null name, mode, stream or record as an invalid
// argument: EINVAL and the function's failure result. Wine's run-time instead
// deletes the file when the new name of a rename is null, and faults on a
// null mode, stat path or record or stream, so a null never reaches it; the
// caller gets the documented answer.
template <typename Result> Result invalid_argument(Result failure) noexcept
{
    errno = EINVAL;
    return failure;
}

} // namespace quarn::narrowio

#endif
