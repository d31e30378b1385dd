#include "heap_blocks.hpp"
#include "stack_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// These tests load the DLLs themselves, so that threads can run before the
// load and both configurations can watch the same throw.
namespace {

struct error {
    int id;
};

[[gnu::noipa]] void throw_error(int id)
{
    throw error{id};
}

[[gnu::noipa]] void call_thrower(int id)
{
    throw_error(id);
    asm volatile("");
}

bool leads_through_the_thrower(const std::vector<std::uint64_t>& frames)
{
    const int thrower =
        stack_frames::first_return_into(frames, reinterpret_cast<const void*>(&throw_error));
    return thrower >= 0 && static_cast<std::size_t>(thrower) + 1 < frames.size() &&
           stack_frames::returns_into(frames[thrower + 1],
                                      reinterpret_cast<const void*>(&call_thrower));
}

class loaded_library {
public:
    explicit loaded_library(const wchar_t* name) : module_(LoadLibraryW(name))
    {
        query_ = reinterpret_cast<query_function>(reinterpret_cast<void (*)()>(
            GetProcAddress(module_, "quarn_stacktrace_impl_current_exception_stacktrace")));
        recording_ = reinterpret_cast<switch_function>(reinterpret_cast<void (*)()>(
            GetProcAddress(module_, "quarn_stacktrace_impl_ref_capture_stacktraces_at_throw")));
    }
    ~loaded_library() { FreeLibrary(module_); }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    bool loaded() const { return query_ != nullptr && recording_ != nullptr; }
    const void* query() const { return query_(); }
    bool* recording() const { return recording_(); }

private:
    using query_function = const void* (*)();
    using switch_function = bool* (*)();
    HMODULE module_;
    query_function query_ = nullptr;
    switch_function recording_ = nullptr;
};

class gate {
public:
    gate() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~gate() { CloseHandle(event_); }
    gate(const gate&) = delete;
    gate& operator=(const gate&) = delete;
    void open() { SetEvent(event_); }
    void wait() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

TEST(late_load, a_thread_running_before_the_load_records_once_switched_on)
{
    gate started;
    gate loaded;
    const loaded_library* library = nullptr;
    const void* dump_while_off = nullptr;
    bool recording_at_first = true;
    std::vector<std::uint64_t> frames;
    const void* dump = nullptr;
    std::thread early([&] {
        started.open();
        loaded.wait();
        if (!library->loaded())
            return;
        try {
            throw error{1};
        } catch (const error&) {
            dump_while_off = library->query();
        }
        recording_at_first = *library->recording();
        *library->recording() = true;
        try {
            call_thrower(2);
        } catch (const error&) {
            dump = library->query();
            if (dump != nullptr)
                frames = stack_frames::addresses(dump);
        }
    });

    // A new thread is only running once it is in its start routine: until
    // then the loader may still announce it to DLLs loaded meanwhile.
    started.wait();
    const loaded_library throwsnap(L"quarn_throwsnap.dll");
    library = &throwsnap;
    loaded.open();
    early.join();
    ASSERT_TRUE(throwsnap.loaded());

    EXPECT_EQ(dump_while_off, nullptr);
    EXPECT_FALSE(recording_at_first);
    ASSERT_NE(dump, nullptr);
    EXPECT_TRUE(leads_through_the_thrower(frames));
    // The library releases the stores of such threads at their end as well.
    EXPECT_FALSE(is_allocated(dump));

    // The loading thread and threads started afterwards record from the start.
    EXPECT_TRUE(*throwsnap.recording());
    try {
        call_thrower(3);
    } catch (const error&) {
        EXPECT_TRUE(leads_through_the_thrower(stack_frames::addresses(throwsnap.query())));
    }
    bool later_recorded = false;
    std::thread later([&] {
        try {
            throw error{4};
        } catch (const error&) {
            later_recorded = throwsnap.query() != nullptr;
        }
    });
    later.join();
    EXPECT_TRUE(later_recorded);
}

TEST(both_configurations, the_debug_dump_has_one_more_leading_address_of_the_same_throw)
{
    const loaded_library release(L"quarn_throwsnap.dll");
    const loaded_library debug(L"quarn_throwsnapd.dll");
    ASSERT_TRUE(release.loaded());
    ASSERT_TRUE(debug.loaded());
    try {
        call_thrower(1);
    } catch (const error&) {
        ASSERT_NE(release.query(), nullptr);
        ASSERT_NE(debug.query(), nullptr);
        const std::vector<std::uint64_t> release_frames = stack_frames::addresses(release.query());
        const std::vector<std::uint64_t> debug_frames = stack_frames::addresses(debug.query());
        EXPECT_TRUE(leads_through_the_thrower(release_frames));
        ASSERT_EQ(debug_frames.size(), release_frames.size() + 1);
        EXPECT_TRUE(
            std::equal(release_frames.begin(), release_frames.end(), debug_frames.begin() + 1));
    }
}

TEST(unload, removes_the_hook_so_that_later_throws_still_work)
{
    {
        const loaded_library throwsnap(L"quarn_throwsnap.dll");
    }
    ASSERT_EQ(GetModuleHandleW(L"quarn_throwsnap.dll"), nullptr);
    bool caught = false;
    try {
        call_thrower(1);
    } catch (const error&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

} // namespace
