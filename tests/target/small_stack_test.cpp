// Every exported function runs on a thread with 16 KiB of usable stack.
//
// The thread gets a larger stack of the test's own (the target's C library
// refuses stacks below 128 KiB) of which everything below the top 16 KiB is
// inaccessible, so a call that needs more stack faults. The C library keeps
// the thread's control block and TLS at the top of that stack, as it does
// in a thread created with a 16 KiB stack size. The 16 KiB are filled with
// a pattern first; the deepest byte changed is printed as the stack used
// (the stand-in transport's frames included).
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif

#include "exported_calls.hpp"
#include "mts_standin.hpp"
#include "sanitizers.hpp"
#include "transport_fixture.hpp"

namespace snmpd_test {
namespace {

constexpr std::size_t usable_stack = std::size_t{16} * 1024;
constexpr std::size_t whole_stack = std::size_t{256} * 1024;  // above every PTHREAD_STACK_MIN
constexpr unsigned char paint = 0xA5;

class small_stack {
public:
    small_stack() {
        const long page = sysconf(_SC_PAGESIZE);
        ok_ = page > 0 && usable_stack % static_cast<std::size_t>(page) == 0;
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
        // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes fd -1
        void* p = mmap(nullptr, whole_stack, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED) {
            ok_ = false;
            return;
        }
        base_ = static_cast<unsigned char*>(p);
        ok_ = ok_ && mprotect(base_, whole_stack - usable_stack, PROT_NONE) == 0;
        std::memset(usable(), paint, usable_stack);
    }
    ~small_stack() {
        if (base_ != nullptr) munmap(base_, whole_stack);
    }
    small_stack(const small_stack&) = delete;
    small_stack& operator=(const small_stack&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] void* base() const { return base_; }
    [[nodiscard]] unsigned char* usable() const { return base_ + whole_stack - usable_stack; }

    // Bytes from the top of the stack down to the deepest one written.
    [[nodiscard]] std::size_t used() const {
        const unsigned char* p = usable();
#ifdef VALGRIND_MAKE_MEM_DEFINED
        // memcheck marks a finished thread's stack inaccessible.
        (void)VALGRIND_MAKE_MEM_DEFINED(p, usable_stack);
#endif
        std::size_t untouched = 0;
        while (untouched < usable_stack && p[untouched] == paint) ++untouched;
        return usable_stack - untouched;
    }

private:
    unsigned char* base_ = nullptr;
    bool ok_ = false;
};

struct thread_job {
    const exported_call* entry;  // null: a thread that calls nothing
    mts_handle handle;
    int bad;
};

void* run_job(void* arg) {
    auto* job = static_cast<thread_job*>(arg);
    job->bad = job->entry != nullptr ? job->entry->call(job->handle) : 0;
    return nullptr;
}

// Runs the job on a fresh small stack; returns pthread_create's result and
// the stack used.
int run_on_small_stack(thread_job& job, std::size_t& used) {
    small_stack stack;
    if (!stack.ok()) return -1;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    int result = pthread_attr_setstack(&attr, stack.base(), whole_stack);
    pthread_t thread;
    if (result == 0) result = pthread_create(&thread, &attr, run_job, &job);
    if (result == 0) result = pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    used = stack.used();
    return result;
}

class small_stack_test : public transport_test, public ::testing::WithParamInterface<exported_call> {};

#if defined(SNMPD_TEST_TSAN)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif

TEST_P(small_stack_test, runs_within_16_kib) {
    // ThreadSanitizer keeps its own large per-thread state in the thread's
    // stack and TLS: a small stack proves nothing there.
    if (thread_sanitizer) GTEST_SKIP() << "not under ThreadSanitizer";
    const exported_call& entry = GetParam();
    set_default_reply();
    entry.script(test_handle);

    // What a thread that calls nothing uses: control block, TLS, start-up.
    thread_job idle{nullptr, test_handle, 0};
    std::size_t baseline = 0;
    ASSERT_EQ(run_on_small_stack(idle, baseline), 0);

    thread_job job{&entry, test_handle, -1};
    std::size_t used = 0;
    capture_stdout();
    const int run = run_on_small_stack(job, used);
    const std::string printed = captured_stdout();
    ASSERT_EQ(run, 0);

    EXPECT_EQ(job.bad, 0) << entry.name << ": unexpected outcome on the small stack";
    EXPECT_EQ(mts_standin::live_messages(), 0u) << "every message record is dropped";
    std::printf("stack: %s used %zu of %zu bytes, %zu of them by the call (printed %zu bytes)\n",
                entry.name.c_str(), used, usable_stack, used - std::min(used, baseline), printed.size());
}

INSTANTIATE_TEST_SUITE_P(exported, small_stack_test, ::testing::ValuesIn(exported_calls()),
                         [](const ::testing::TestParamInfo<exported_call>& p) { return p.param.name; });

}  // namespace
}  // namespace snmpd_test
