// Mapped views and the guard against their faults, on their own: a fault
// in a guarded view comes back as "faulted at this page" on every thread at
// once, also where SIGBUS was blocked; any other fault, and any SIGBUS sent
// from outside, does what it did without the guard; the handler there was
// before is put back.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

// The ways another process (or this one) sends a SIGBUS; the last claims an
// address, one inside the view being read.
enum class Sent { kill, tgkill, queued };

void send_bus(Sent how, const void* address) {
    switch (how) {
        case Sent::kill:
            kill(getpid(), SIGBUS);
            break;
        case Sent::tgkill:
            syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGBUS);
            break;
        case Sent::queued: {
            siginfo_t info{};
            info.si_signo = SIGBUS;
            info.si_code = SI_QUEUE;
            // si_addr shares its place with what sigqueue puts there.
            const auto at = reinterpret_cast<uintptr_t>(address);
            std::memcpy(reinterpret_cast<char*>(&info) + offsetof(siginfo_t, si_addr), &at,
                        sizeof at);
            syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGBUS, &info);
            break;
        }
    }
}

struct Sending {
    const View* view;
    Sent how;
};

// Sends one SIGBUS from inside a guarded call, then reads the whole view.
void send_then_read(void* arg) {
    const auto* s = static_cast<const Sending*>(arg);
    send_bus(s->how, s->view->data + s->view->len / 2);
    Reader r{s->view};
    read_all(&r);
}

// A guarded call on an intact view that is sent a SIGBUS goes through: the
// signal is no fault of the view.
bool goes_through_when_sent(const View& v, Sent how) {
    const Sending s{&v, how};
    size_t at = 0;
    return zeroruns::platform::guarded_call(v, send_then_read, const_cast<Sending*>(&s), &at);
}

std::atomic<int> g_program_handler_calls{0};
std::atomic<int> g_program_handler_code{0};
void program_handler(int, siginfo_t* info, void*) {
    // A fault that reaches it found the guard gone; returning would fault
    // again without end.
    if (info->si_code == BUS_ADRERR) _exit(9);
    ++g_program_handler_calls;
    g_program_handler_code = info->si_code;
}

// A SIGBUS sent while a guarded call reads a view, by any of the ways, and
// one that claims an address inside the view: never taken for a fault. With
// SIGBUS ignored it is ignored; a program's own handler gets it; and either
// way the guard stays installed and catches the next real fault.
TEST(FaultGuard, SentSignalsAreNotFaults) {
    // cppcheck-suppress knownConditionTrueFalse ; it reads the system
    if (!testfiles::faults_show_their_address())
        GTEST_SKIP() << "this system reports a fault's address wrongly";
    const CutFile f(4, 2 * page());
    ASSERT_TRUE(f.mapped && f.cut);
    const View kept = zeroruns::platform::part_of(f.whole, 0, 2 * page());
    const View cut_off = zeroruns::platform::part_of(f.whole, 0, 4 * page());
    struct sigaction mine {};
    mine.sa_sigaction = program_handler;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    for (const struct sigaction* was : {&mine, &ignored}) {
        ASSERT_EQ(sigaction(SIGBUS, was, nullptr), 0);
        ASSERT_TRUE(zeroruns::platform::arm_fault_guard());
        zeroruns::platform::begin_guarded_thread();
        const struct {
            Sent how;
            int code;
        } sends[] = {{Sent::kill, SI_USER}, {Sent::tgkill, SI_TKILL}, {Sent::queued, SI_QUEUE}};
        for (const auto& send : sends) {
            g_program_handler_calls = 0;
            EXPECT_TRUE(goes_through_when_sent(kept, send.how)) << int(send.how);
            EXPECT_EQ(g_program_handler_calls, was == &mine ? 1 : 0) << int(send.how);
            if (was == &mine) {
                EXPECT_EQ(g_program_handler_code, send.code) << int(send.how);
            }
            Reader r{&cut_off};
            size_t at = 0;
            EXPECT_FALSE(zeroruns::platform::guarded_call(cut_off, read_all, &r, &at))
                << int(send.how);
            EXPECT_EQ(at, 2 * page()) << int(send.how);
        }
        zeroruns::platform::end_guarded_thread();
        zeroruns::platform::disarm_fault_guard();
    }
    ASSERT_EQ(sigaction(SIGBUS, &before, nullptr), 0);
}

// At the default action, a sent SIGBUS ends the process by that signal, as
// it would have without the guard, whatever address it claims.
void sent_at_the_default(Sent how) {
    signal(SIGBUS, SIG_DFL);  // the default, not a sanitizer's own report
    const std::string data(2 * page(), '\x01');
    const testfiles::Scratch file(testfiles::temp_dir(), "sent", data);
    const int fd = zeroruns::platform::open_input(file.path().c_str());
    View whole;
    if (fd < 0 || !zeroruns::platform::map_view(fd, 0, data.size(), &whole)) _exit(3);
    if (!zeroruns::platform::arm_fault_guard()) _exit(4);
    zeroruns::platform::begin_guarded_thread();
    (void)goes_through_when_sent(whole, how);
    _exit(0);
}

// The death tests below fork without exec ("fast"): under qemu-user the
// re-exec of the threadsafe style fails, and the process has no other
// thread when they run.
TEST(FaultGuardDeathTest, SentSignalsKillAtTheDefault) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const Sent how : {Sent::kill, Sent::tgkill, Sent::queued}) {
        EXPECT_EXIT(sent_at_the_default(how), killed_by_the_fault, "") << int(how);
    }
}

// A thread that inherited SIGBUS blocked: a fault in its guarded view is
// still caught (blocked, it would kill the process), a sent SIGBUS stays
// pending until the guard is disarmed and is pending then, as it would have
// been all along, and the mask is as it was after. Exit status 0 when all
// holds, another to say what did not.
void blocked_from_the_start() {
    signal(SIGBUS, SIG_DFL);
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    const CutFile f(4, 2 * page());
    if (!f.mapped || !f.cut) _exit(3);
    if (!zeroruns::platform::arm_fault_guard()) _exit(4);
    zeroruns::platform::begin_guarded_thread();
    Reader r{&f.whole};
    size_t at = 0;
    if (zeroruns::platform::guarded_call(f.whole, read_all, &r, &at) || at != 2 * page()) _exit(5);
    const View kept = zeroruns::platform::part_of(f.whole, 0, 2 * page());
    if (!goes_through_when_sent(kept, Sent::kill)) _exit(6);
    zeroruns::platform::end_guarded_thread();
    zeroruns::platform::disarm_fault_guard();
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    if (sigismember(&mask, SIGBUS) != 1) _exit(7);
    // Pending: a handler of the program's gets it once SIGBUS is unblocked.
    struct sigaction mine {};
    mine.sa_sigaction = program_handler;
    mine.sa_flags = SA_SIGINFO;
    sigemptyset(&mine.sa_mask);
    g_program_handler_calls = 0;
    sigaction(SIGBUS, &mine, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    if (g_program_handler_calls != 1) _exit(8);
    _exit(0);
}

TEST(FaultGuardDeathTest, BlockedFromTheStart) {
    // cppcheck-suppress knownConditionTrueFalse ; it reads the system
    if (!testfiles::faults_show_their_address())
        GTEST_SKIP() << "this system reports a fault's address wrongly";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(blocked_from_the_start(), testing::ExitedWithCode(0), "");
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
