#ifndef QUARN_THROWSNAP_CPP_EXCEPTIONS_HPP
#define QUARN_THROWSNAP_CPP_EXCEPTIONS_HPP

#include <windows.h>

#include <cstddef>
#include <cstdint>

// What the C++ run-times of a Windows process raise and keep: which
// exception records are C++ throws, which object a throw throws, which
// objects the calling thread is handling and how many of its exceptions are
// still on their way to a handler. The rest of the library sees only object
// addresses and counts.
namespace quarn::stacktrace::impl {

enum class throw_abi {
    none,   // not a C++ throw
    msvc,   // raised by the MSVC run-time's throw
    gnu,    // raised by libstdc++'s throw (g++ code)
    libcxx, // raised by libc++abi's throw (clang code with libc++)
};

throw_abi cpp_throw_abi(const EXCEPTION_RECORD& record);

// The address of the object a C++ throw record throws; null for an MSVC
// rethrow of the exception being handled.
const void* thrown_object(const EXCEPTION_RECORD& record, throw_abi abi);

// For a GNU-style throw: whether it is std::rethrow_exception's, which throws
// a stored object once more through a header of its own (a dependent
// exception); whether that object was thrown and caught before, unlike one
// that std::make_exception_ptr made; and the type_info of the object it
// throws. The MSVC run-times make none of these.
bool is_dependent_throw(const EXCEPTION_RECORD& record, throw_abi abi);
bool stored_object_was_caught(const EXCEPTION_RECORD& record, throw_abi abi);
const void* thrown_type(const EXCEPTION_RECORD& record, throw_abi abi);

// For an object that libstdc++ or libc++abi allocated for an exception:
// whether a handler caught it (an object std::make_exception_ptr made and
// nothing threw has not been), and its type_info, which the throw's records
// name. Reads the header in front of the object.
bool object_was_caught(const void* object, const void** type);

// How many copies of libc++abi can be registered: each module that links it
// statically has its own.
inline constexpr int max_libcxx_runtimes = 4;

// The objects of the exceptions the calling thread is handling, at most one
// per run-time that is loaded and knows of one.
class handled_objects {
public:
    static constexpr int max_size = 4 + max_libcxx_runtimes;

    void add(const void* object)
    {
        if (object != nullptr && size_ < max_size)
            objects_[size_++] = object;
    }
    bool empty() const { return size_ == 0; }
    bool contains(const void* object) const
    {
        for (int i = 0; i < size_; ++i)
            if (objects_[i] == object)
                return true;
        return false;
    }

private:
    const void* objects_[max_size] = {};
    int size_ = 0;
};

// Which of the GNU-style run-times a thread has thrown through: only those
// are asked, as their per-thread state may be allocated on first use.
struct gnu_runtimes_in_use {
    bool libstdcxx;
    bool libcxx;
};

// Asks the MSVC run-times that are loaded and the GNU-style ones in use:
// libstdc++, and every copy of libc++abi that was registered. Loads nothing
// and allocates nothing itself.
handled_objects find_handled_objects(gnu_runtimes_in_use in_use);

// How many exceptions of the calling thread are thrown and not yet caught,
// leaving out the throw of the given run-time that is being dispatched now:
// those that a destructor run during their unwinding threw inside. Asks the
// same run-times as find_handled_objects.
std::uint32_t exceptions_in_flight(gnu_runtimes_in_use in_use, throw_abi current);

// The copies of libc++abi that programs registered, by their
// __cxa_get_globals; a registration ends when the module that holds the
// function is unloaded.
using cxa_get_globals_function = void* (*)();
bool register_libcxx_runtime(cxa_get_globals_function get_globals);
void forget_libcxx_runtimes_in(const void* module_base, std::size_t module_size);

// The MSVC run-times' part of both. Which of their modules are loaded, and
// where their functions are, is followed through the loader's notifications
// from the library's load to its unload: a lookup by name of a module that
// is not loaded searches the file system under Wine, which would cost
// milliseconds at every throw, and any lookup takes the loader's lock, which
// a thread unloading this library holds while it waits for the hook.
void add_msvc_handled_objects(handled_objects& handled);
std::uint32_t msvc_exceptions_in_flight();
void start_watching_msvc_runtimes();
void stop_watching_msvc_runtimes();

} // namespace quarn::stacktrace::impl

#endif
