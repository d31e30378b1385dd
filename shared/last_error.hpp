// Keeps the calling thread's last error across the scope of an entry point
// of a trace DLL: the system calls inside may reset it while the program is
// still about to read it (a handler that reports it, a caller between a
// failed call and its GetLastError).
#ifndef QUARN_SHARED_LAST_ERROR_HPP
#define QUARN_SHARED_LAST_ERROR_HPP

#include <windows.h>

namespace quarn::shared {

class last_error_keeper {
public:
    last_error_keeper() noexcept : saved_(GetLastError()) {}
    ~last_error_keeper() { SetLastError(saved_); }
    last_error_keeper(const last_error_keeper&) = delete;
    last_error_keeper& operator=(const last_error_keeper&) = delete;

private:
    DWORD saved_;
};

} // namespace quarn::shared

#endif
