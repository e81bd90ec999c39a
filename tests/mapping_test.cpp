// Mapped views and the guard against their faults, on their own: a fault
// in a guarded view comes back as "faulted at this page" on every thread at
// once; any other fault still kills the process; the handler there was
// before is put back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_files.h"

namespace {

using zeroruns::platform::View;

size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Reads every byte of a view, as a scan would.
struct Reader {
    const View* view;
    unsigned sum = 0;
};

void read_all(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    for (size_t i = 0; i < r->view->len; ++i)
        r->sum += static_cast<const volatile unsigned char*>(r->view->data)[i];
}

// A file of pages pages and a bit, mapped whole, then cut to keep bytes.
struct CutFile {
    CutFile(size_t pages, size_t keep)
        : file(testfiles::temp_dir(), "mapped", std::string(pages * page() + 100, '\x01')) {
        fd = zeroruns::platform::open_input(file.path().c_str());
        mapped = fd >= 0 && zeroruns::platform::map_view(fd, 0, pages * page() + 100, &whole);
        cut = testfiles::cut(file.path(), keep);
    }
    ~CutFile() {
        if (mapped) zeroruns::platform::unmap_view(whole);
        if (fd >= 0) zeroruns::platform::close_input(fd);
    }
    testfiles::Scratch file;
    int fd = -1;
    bool mapped = false;
    bool cut = false;
    View whole;
};

// Pages that are still there read as they are, the rest of the page the
// file now ends in reads as zeros, and the page after that faults.
TEST(FaultGuard, CatchesAFaultInTheViewAndSaysOnWhichPage) {
    // cppcheck-suppress knownConditionTrueFalse ; it reads the system
    if (!testfiles::faults_show_their_address())
        GTEST_SKIP() << "this system reports a fault's address wrongly";
    const CutFile f(4, page() + 10);
    ASSERT_TRUE(f.mapped && f.cut);
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    for (const size_t from : {size_t{0}, size_t{5}, page(), page() + 10}) {
        const View part = zeroruns::platform::part_of(f.whole, from, 4 * page() + 100 - from);
        Reader r{&part};
        size_t at = 12345;
        EXPECT_FALSE(zeroruns::platform::guarded_call(part, read_all, &r, &at)) << from;
        EXPECT_EQ(at, 2 * page() - from) << from;
        EXPECT_EQ(r.sum, from < page() + 10 ? page() + 10 - from : 0) << from;
    }
    // A part wholly past the end faults on its first page.
    const View past = zeroruns::platform::part_of(f.whole, 3 * page() + 1, 99);
    Reader r{&past};
    size_t at = 12345;
    EXPECT_FALSE(zeroruns::platform::guarded_call(past, read_all, &r, &at));
    EXPECT_EQ(at, 0u);
    // And one within what is left reads through.
    const View kept = zeroruns::platform::part_of(f.whole, 1, page());
    Reader k{&kept};
    EXPECT_TRUE(zeroruns::platform::guarded_call(kept, read_all, &k, &at));
    EXPECT_EQ(k.sum, page());
    zeroruns::platform::disarm_fault_guard();
}

// Each thread comes back to its own call, however many fault at once.
TEST(FaultGuard, ThreadsFaultingAtOnceEachComeBack) {
    // cppcheck-suppress knownConditionTrueFalse ; it reads the system
    if (!testfiles::faults_show_their_address())
        GTEST_SKIP() << "this system reports a fault's address wrongly";
    const CutFile f(64, 3 * page());
    ASSERT_TRUE(f.mapped && f.cut);
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    std::atomic<unsigned> caught{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (unsigned round = 0; round < 50; ++round) {
                const size_t from = (i * 50 + round) % (3 * page());
                const View part = zeroruns::platform::part_of(f.whole, from, 64 * page() - from);
                Reader r{&part};
                size_t at = 0;
                if (!zeroruns::platform::guarded_call(part, read_all, &r, &at) &&
                    at == 3 * page() - from && r.sum == 3 * page() - from)
                    ++caught;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    zeroruns::platform::disarm_fault_guard();
    EXPECT_EQ(caught, 8u * 50u);
}

// Killed by SIGBUS; an emulator (qemu-user) ends itself with SIGABRT then.
bool killed_by_the_fault(int status) {
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT);
}

// Reads the pages cut off a mapped file with the guard armed: directly, or
// from inside a guarded call of another view, one that is still there.
void fault_outside_any_view(bool inside_a_guarded_call) {
    signal(SIGBUS, SIG_DFL);  // the default, not a sanitizer's own report
    const CutFile f(4, page());
    ASSERT_TRUE(f.mapped && f.cut);
    std::remove(f.file.path().c_str());  // this process ends without removing it
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    const auto touch = [](void* arg) {
        const View* v = static_cast<const View*>(arg);
        static_cast<const volatile unsigned char*>(v->data)[v->len - 1];
    };
    View whole = f.whole;
    if (!inside_a_guarded_call) {
        touch(&whole);
        return;
    }
    const View other = zeroruns::platform::part_of(f.whole, 0, 10);
    size_t at = 0;
    (void)zeroruns::platform::guarded_call(other, touch, &whole, &at);
}

// Faults that are no view's being read do what they always did: here, the
// default action kills the process, whether or not a guarded call is
// reading another view meanwhile.
TEST(FaultGuardDeathTest, AnyOtherFaultStillKills) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fault_outside_any_view(false), killed_by_the_fault, "");
    EXPECT_EXIT(fault_outside_any_view(true), killed_by_the_fault, "");
}

// The guard is there only while armed: the last disarm puts back whatever
// handler there was, the program's own or the default.
TEST(FaultGuard, PutsBackTheHandlerThereWas) {
    const auto current = [] {
        struct sigaction sa {};
        sigaction(SIGBUS, nullptr, &sa);
        return sa.sa_handler;
    };
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    EXPECT_NE(current(), mine.sa_handler);
    zeroruns::platform::disarm_fault_guard();
    EXPECT_NE(current(), mine.sa_handler);  // still armed once
    zeroruns::platform::disarm_fault_guard();
    EXPECT_EQ(current(), mine.sa_handler);
    ASSERT_EQ(sigaction(SIGBUS, &before, nullptr), 0);
    ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
    zeroruns::platform::disarm_fault_guard();
    EXPECT_EQ(current(), before.sa_handler);
}

// Views of any part of a file: the bytes asked for, from any offset.
TEST(MappedView, ShowsTheBytesAskedFor) {
    std::string data(3 * page() + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
    const testfiles::Scratch file(testfiles::temp_dir(), "mapped", data);
    const int fd = zeroruns::platform::open_input(file.path().c_str());
    ASSERT_GE(fd, 0);
    for (const size_t from : {size_t{0}, size_t{1}, page() - 1, page(), 2 * page() + 3}) {
        View v;
        ASSERT_TRUE(zeroruns::platform::map_view(fd, from, data.size() - from, &v));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data), v.len), data.substr(from));
        EXPECT_TRUE(zeroruns::platform::view_resident(v));  // just written
        const View part = zeroruns::platform::part_of(v, 5, 9);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.data), part.len),
                  data.substr(from + 5, 9));
        zeroruns::platform::release_view(part);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.data), part.len),
                  data.substr(from + 5, 9));
        zeroruns::platform::unmap_view(v);
    }
    zeroruns::platform::close_input(fd);
}

}  // namespace

#endif
