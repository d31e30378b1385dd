#include "cpp_exceptions.hpp"

#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <exception>
#include <unwind.h>

namespace quarn::stacktrace::impl {
namespace {

constexpr DWORD msvc_throw_code = 0xE06D7363;
constexpr ULONG_PTR msvc_throw_magic = 0x19930520;

// libstdc++ raises its throws through the system with this code and the
// _Unwind_Exception as the only parameter; the unwinder's cleanups during
// unwinding use another code.
constexpr DWORD gnu_throw_code = 0x20474343;

// The unwinder's exception class, "GNUCC++" and a kind byte read as a
// big-endian number. Other languages' exceptions carry other classes.
constexpr _Unwind_Exception_Class gnu_primary_class = 0x474E5543432B2B00;
constexpr _Unwind_Exception_Class gnu_dependent_class = 0x474E5543432B2B01;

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

const void* libstdcxx_handled_object()
{
    // The thread's list of caught exceptions starts libstdc++'s per-thread
    // exception state; its head is the one being handled.
    const auto* const caught =
        *reinterpret_cast<gnu_exception_header* const*>(abi::__cxa_get_globals());
    return caught == nullptr ? nullptr : gnu_thrown_object(caught->unwind_header);
}

} // namespace

throw_abi cpp_throw_abi(const EXCEPTION_RECORD& record)
{
    if (record.ExceptionCode == msvc_throw_code &&
        (record.NumberParameters == 3 || record.NumberParameters == 4) &&
        record.ExceptionInformation[0] == msvc_throw_magic)
        return throw_abi::msvc;
    if (record.ExceptionCode == gnu_throw_code && record.NumberParameters == 1 &&
        record.ExceptionInformation[0] != 0 &&
        gnu_thrown_object(
            *reinterpret_cast<const _Unwind_Exception*>(record.ExceptionInformation[0])) != nullptr)
        return throw_abi::gnu;
    return throw_abi::none;
}

const void* thrown_object(const EXCEPTION_RECORD& record, throw_abi abi)
{
    if (abi == throw_abi::gnu)
        return gnu_thrown_object(
            *reinterpret_cast<const _Unwind_Exception*>(record.ExceptionInformation[0]));
    return reinterpret_cast<const void*>(record.ExceptionInformation[1]);
}

handled_objects find_handled_objects(bool ask_libstdcxx)
{
    handled_objects handled;
    add_msvc_handled_objects(handled);
    if (ask_libstdcxx)
        handled.add(libstdcxx_handled_object());
    return handled;
}

std::uint32_t exceptions_in_flight(bool ask_libstdcxx, throw_abi current)
{
    // libstdc++ already counts the throw being dispatched; the MSVC run-times
    // count a throw only once its unwinding has begun.
    std::uint32_t count = msvc_exceptions_in_flight();
    if (ask_libstdcxx) {
        const int uncaught = std::uncaught_exceptions();
        count += static_cast<std::uint32_t>(uncaught - (current == throw_abi::gnu && uncaught > 0));
    }
    return count;
}

} // namespace quarn::stacktrace::impl
