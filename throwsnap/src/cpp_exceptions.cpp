#include "cpp_exceptions.hpp"

#include "throw_codes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <unwind.h>

namespace quarn::stacktrace::impl {
namespace {

using shared::gnu_throw_code;
using shared::msvc_throw_code;
constexpr ULONG_PTR msvc_throw_magic = 0x19930520;

// The unwinder's exception class, "GNUCC++" and a kind byte read as a
// big-endian number. Other languages' exceptions carry other classes.
constexpr _Unwind_Exception_Class gnu_primary_class = 0x474E5543432B2B00;
constexpr _Unwind_Exception_Class gnu_dependent_class = 0x474E5543432B2B01;
// libc++abi's, "CLNGC++" and the same kind byte.
constexpr _Unwind_Exception_Class libcxx_primary_class = 0x434C4E47432B2B00;
constexpr _Unwind_Exception_Class libcxx_dependent_class = 0x434C4E47432B2B01;

// libstdc++'s header in front of a thrown object (the C++ ABI's
// __cxa_exception), ending in the unwinder's header. A dependent exception,
// made by std::rethrow_exception to throw a stored object once more, has the
// same size and holds that object's address in its first field.
struct gnu_exception_header {
    const void* primary_object; // only in a dependent exception
    const void* other_fields[9];
    _Unwind_Exception unwind_header;
};
static_assert(sizeof(_Unwind_Exception) == 64);
static_assert(offsetof(gnu_exception_header, unwind_header) == 80);

// libc++abi's header in front of a thrown object, also ending in the
// unwinder's header, whose LLVM form for SEH has the size of libgcc's. Its
// dependent exception keeps the object's address in the second field.
struct libcxx_exception_header {
    const void* reserved;
    const void* primary_object; // only in a dependent exception
    const void* other_fields[10];
    _Unwind_Exception unwind_header;
};
static_assert(offsetof(libcxx_exception_header, unwind_header) == 96);

const void* gnu_thrown_object(const _Unwind_Exception& unwind_header)
{
    if (unwind_header.exception_class == gnu_primary_class)
        return &unwind_header + 1;
    if (unwind_header.exception_class == gnu_dependent_class) {
        const auto* const header = reinterpret_cast<const gnu_exception_header*>(
            reinterpret_cast<const char*>(&unwind_header) -
            offsetof(gnu_exception_header, unwind_header));
        return header->primary_object;
    }
    return nullptr;
}

const void* libcxx_thrown_object(const _Unwind_Exception& unwind_header)
{
    if (unwind_header.exception_class == libcxx_primary_class)
        return &unwind_header + 1;
    if (unwind_header.exception_class == libcxx_dependent_class) {
        const auto* const header = reinterpret_cast<const libcxx_exception_header*>(
            reinterpret_cast<const char*>(&unwind_header) -
            offsetof(libcxx_exception_header, unwind_header));
        return header->primary_object;
    }
    return nullptr;
}

// The type_info that the header in front of a thrown object names:
// libstdc++'s first field, libc++abi's third.
const void* gnu_object_type(const void* object)
{
    const auto* const header = reinterpret_cast<const gnu_exception_header*>(
        static_cast<const char*>(object) - sizeof(gnu_exception_header));
    return header->primary_object;
}

const void* libcxx_object_type(const void* object)
{
    const auto* const header = reinterpret_cast<const libcxx_exception_header*>(
        static_cast<const char*>(object) - sizeof(libcxx_exception_header));
    return header->other_fields[0];
}

// Both run-times' per-thread exception state starts with the list of caught
// exceptions, then the count of uncaught ones, as the C++ ABI lays it out.
struct cxa_eh_globals {
    const void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

std::atomic<cxa_get_globals_function> libcxx_runtimes[max_libcxx_runtimes];

const void* libstdcxx_handled_object()
{
    // The thread's list of caught exceptions starts libstdc++'s per-thread
    // exception state; its head is the one being handled.
    const auto* const caught =
        *reinterpret_cast<gnu_exception_header* const*>(abi::__cxa_get_globals());
    return caught == nullptr ? nullptr : gnu_thrown_object(caught->unwind_header);
}

void add_libcxx_handled_objects(handled_objects& handled)
{
    for (const std::atomic<cxa_get_globals_function>& runtime : libcxx_runtimes)
        if (const cxa_get_globals_function get_globals = runtime.load(std::memory_order_acquire)) {
            const auto* const caught = static_cast<const libcxx_exception_header*>(
                static_cast<const cxa_eh_globals*>(get_globals())->caught_exceptions);
            if (caught != nullptr)
                handled.add(libcxx_thrown_object(caught->unwind_header));
        }
}

std::uint32_t libcxx_uncaught_exceptions()
{
    std::uint32_t count = 0;
    for (const std::atomic<cxa_get_globals_function>& runtime : libcxx_runtimes)
        if (const cxa_get_globals_function get_globals = runtime.load(std::memory_order_acquire))
            count += static_cast<const cxa_eh_globals*>(get_globals())->uncaught_exceptions;
    return count;
}

} // namespace

throw_abi cpp_throw_abi(const EXCEPTION_RECORD& record)
{
    if (record.ExceptionCode == msvc_throw_code &&
        (record.NumberParameters == 3 || record.NumberParameters == 4) &&
        record.ExceptionInformation[0] == msvc_throw_magic)
        return throw_abi::msvc;
    if (record.ExceptionCode != gnu_throw_code || record.NumberParameters != 1 ||
        record.ExceptionInformation[0] == 0)
        return throw_abi::none;
    const auto& unwind_header =
        *reinterpret_cast<const _Unwind_Exception*>(record.ExceptionInformation[0]);
    if (gnu_thrown_object(unwind_header) != nullptr)
        return throw_abi::gnu;
    if (libcxx_thrown_object(unwind_header) != nullptr)
        return throw_abi::libcxx;
    return throw_abi::none;
}

const void* thrown_object(const EXCEPTION_RECORD& record, throw_abi abi)
{
    const auto* const unwind_header =
        reinterpret_cast<const _Unwind_Exception*>(record.ExceptionInformation[0]);
    if (abi == throw_abi::gnu)
        return gnu_thrown_object(*unwind_header);
    if (abi == throw_abi::libcxx)
        return libcxx_thrown_object(*unwind_header);
    return reinterpret_cast<const void*>(record.ExceptionInformation[1]);
}

bool is_dependent_throw(const EXCEPTION_RECORD& record, throw_abi abi)
{
    if (abi != throw_abi::gnu && abi != throw_abi::libcxx)
        return false;
    const auto& unwind_header =
        *reinterpret_cast<const _Unwind_Exception*>(record.ExceptionInformation[0]);
    return unwind_header.exception_class == gnu_dependent_class ||
           unwind_header.exception_class == libcxx_dependent_class;
}

bool stored_object_was_caught(const EXCEPTION_RECORD& record, throw_abi abi)
{
    if (!is_dependent_throw(record, abi))
        return false;
    // The unwinder's header ends the header in front of the object. The
    // run-time allocates it zeroed, and the unwinder's search keeps the frame
    // of the handler it found there.
    const void* const object = thrown_object(record, abi);
    return static_cast<const _Unwind_Exception*>(object)[-1].private_[1] != 0;
}

const void* thrown_type(const EXCEPTION_RECORD& record, throw_abi abi)
{
    if (abi == throw_abi::gnu)
        return gnu_object_type(thrown_object(record, abi));
    if (abi == throw_abi::libcxx)
        return libcxx_object_type(thrown_object(record, abi));
    return nullptr;
}

bool object_was_caught(const void* object, const void** type)
{
    const _Unwind_Exception& unwind_header = static_cast<const _Unwind_Exception*>(object)[-1];
    if (unwind_header.exception_class == gnu_primary_class)
        *type = gnu_object_type(object);
    else if (unwind_header.exception_class == libcxx_primary_class)
        *type = libcxx_object_type(object);
    else
        return false;
    return unwind_header.private_[1] != 0;
}

handled_objects find_handled_objects(gnu_runtimes_in_use in_use)
{
    handled_objects handled;
    add_msvc_handled_objects(handled);
    if (in_use.libstdcxx)
        handled.add(libstdcxx_handled_object());
    if (in_use.libcxx)
        add_libcxx_handled_objects(handled);
    return handled;
}

std::uint32_t exceptions_in_flight(gnu_runtimes_in_use in_use, throw_abi current)
{
    // libstdc++ and libc++abi already count the throw being dispatched, in
    // one of their copies; the MSVC run-times count a throw only once its
    // unwinding has begun.
    std::uint32_t count = msvc_exceptions_in_flight();
    if (in_use.libstdcxx) {
        const int uncaught = std::uncaught_exceptions();
        count += static_cast<std::uint32_t>(uncaught - (current == throw_abi::gnu && uncaught > 0));
    }
    if (in_use.libcxx) {
        const std::uint32_t uncaught = libcxx_uncaught_exceptions();
        count += uncaught - (current == throw_abi::libcxx && uncaught > 0);
    }
    return count;
}

bool register_libcxx_runtime(cxa_get_globals_function get_globals)
{
    if (get_globals == nullptr)
        return false;
    for (std::atomic<cxa_get_globals_function>& runtime : libcxx_runtimes)
        if (runtime.load(std::memory_order_acquire) == get_globals)
            return true;
    for (std::atomic<cxa_get_globals_function>& runtime : libcxx_runtimes) {
        cxa_get_globals_function empty = nullptr;
        if (runtime.compare_exchange_strong(empty, get_globals, std::memory_order_acq_rel))
            return true;
        if (empty == get_globals)
            return true;
    }
    return false;
}

void forget_libcxx_runtimes_in(const void* module_base, std::size_t module_size)
{
    const auto base = reinterpret_cast<std::uintptr_t>(module_base);
    for (std::atomic<cxa_get_globals_function>& runtime : libcxx_runtimes) {
        const auto address =
            reinterpret_cast<std::uintptr_t>(runtime.load(std::memory_order_acquire));
        if (address - base < module_size)
            runtime.store(nullptr, std::memory_order_release);
    }
}

} // namespace quarn::stacktrace::impl
