// Mapped views of a file and the guard against their faults, on Linux and
// other POSIX systems.
//
// A file mapped into memory can be scanned where it lies, with no copy. The
// price is that reading it can fault: a page the file no longer holds (it
// was cut short meanwhile) or one the device fails to read raises SIGBUS
// instead of returning a short or failed read. The guard turns such a fault
// back into something the reader can act on:
//
//     guarded_call(view, fn):
//         note view's address range and a recovery point for this thread
//         run fn; it reads the view
//     on SIGBUS:
//         a fault of this thread's access (a BUS_* code) inside its noted
//             range: jump back to its recovery point, where guarded_call
//             says "faulted at the page of the fault's address"
//         anything else (a SIGBUS sent by kill, tgkill or sigqueue, whatever
//             address it claims; a fault elsewhere): what the action there
//             was before would have done
//
// Why it is safe:
//  1. Each thread has its own range and recovery point (thread_local, set
//     before fn runs, so that the handler never allocates one), so threads
//     can fault at once.
//  2. The handler reads only those and calls only siglongjmp, sigaction,
//     pthread_sigmask, raise and the handler there was before. fn is a back
//     end's scan, which holds no lock and allocates nothing, so jumping out
//     of it leaves nothing half done.
//  3. SA_NODEFER leaves SIGBUS unblocked while the handler runs, so the jump
//     need not restore the signal mask (sigsetjmp(env, 0)): no system call
//     per guarded call, only one to unblock SIGBUS after a fault, for where
//     SA_NODEFER is not honoured.
//  4. A fault is caught only if SIGBUS is unblocked in the faulting thread:
//     while it is blocked the kernel kills the process at once. A mask
//     inherited over exec may block it, so each thread that scans in place
//     unblocks it for as long as it does (begin_guarded_thread).
//  5. Signals the guard does not own act as they would without it: at the
//     default action a sent SIGBUS ends the process by that signal, an
//     ignored one is ignored, a program's own handler is called, and one
//     that was blocked where the guard was armed stays pending until the
//     scan is over, then is raised again in that thread, still blocked. The
//     guard stays installed through all of these.
//  6. The handler is installed only while a scan that maps is under way
//     (arm_fault_guard / disarm_fault_guard, counted), and the one there was
//     before is put back after: code around the scanner keeps its own.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "platform.h"

namespace zeroruns {
namespace platform {
namespace {

uintptr_t page_size() {
    static const uintptr_t size = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<uintptr_t>(n) : uintptr_t{4096};
    }();
    return size;
}

struct Guard {
    sigjmp_buf env;
    uintptr_t lo = 0;
    uintptr_t hi = 0;
    volatile uintptr_t fault = 0;
};

thread_local Guard* t_guard = nullptr;
thread_local sigset_t t_mask_before;  // of a thread that scans in place

std::mutex g_arm_mutex;
unsigned g_armed = 0;                  // under g_arm_mutex
struct sigaction g_previous;           // what was installed before the first arm
bool g_blocked_before = false;         // SIGBUS was blocked in the thread that armed
volatile sig_atomic_t g_deferred = 0;  // a sent SIGBUS to raise again at the last disarm

void unblock_bus(sigset_t* before) {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, before);
}

// Whether the kernel raised it for an access of this thread: a signal sent
// by a process (kill, tgkill, sigqueue) carries a code of its own (SI_USER,
// SI_TKILL, SI_QUEUE) and whatever address it was given. An asynchronous
// report of a memory error (BUS_MCEERR_AO) is no fault of an access.
bool faulted_here(const siginfo_t* info) {
    switch (info->si_code) {
        case BUS_ADRALN:
        case BUS_ADRERR:
        case BUS_OBJERR:
#ifdef BUS_MCEERR_AR
        case BUS_MCEERR_AR:
#endif
            return true;
        default:
            return false;
    }
}

// What SIGBUS would have done without the guard.
void act_as_before(int sig, siginfo_t* info, void* context, bool fault) {
    if (!fault && g_blocked_before) {
        // It would still be pending: it is, from the last disarm on.
        g_deferred = 1;
        return;
    }
    const struct sigaction& was = g_previous;
    if ((was.sa_flags & SA_SIGINFO) != 0) {
        was.sa_sigaction(sig, info, context);
        return;
    }
    if (was.sa_handler == SIG_IGN && !fault) return;
    if (was.sa_handler != SIG_IGN && was.sa_handler != SIG_DFL) {
        was.sa_handler(sig);
        return;
    }
    // The default action, also for a fault while SIGBUS is ignored (the
    // kernel kills for those): a fault happens again once this returns, a
    // sent signal is raised again here.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
    if (fault) return;
    unblock_bus(nullptr);
    raise(SIGBUS);
}

void on_bus(int sig, siginfo_t* info, void* context) {
    Guard* const g = t_guard;
    const bool fault = faulted_here(info);
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    // Some systems (s390x) report only the page a fault is on: the page
    // that holds the view's first byte is the view's too.
    if (fault && g != nullptr && at >= (g->lo & ~(page_size() - 1)) && at < g->hi) {
        g->fault = at;
        siglongjmp(g->env, 1);
    }
    act_as_before(sig, info, context, fault);
}

}  // namespace

bool can_map() { return true; }

bool map_view(int fd, uint64_t offset, size_t n, View* view) {
    const uint64_t from = offset & ~static_cast<uint64_t>(page_size() - 1);
    const auto lead = static_cast<size_t>(offset - from);
    if (n == 0 || n > SIZE_MAX - lead) return false;
    void* base = mmap(nullptr, lead + n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    if (base == MAP_FAILED) return false;
    view->base = base;
    view->base_len = lead + n;
    view->data = static_cast<const unsigned char*>(base) + lead;
    view->len = n;
    return true;
}

void unmap_view(const View& view) {
    if (view.base != nullptr) munmap(view.base, view.base_len);
}

View part_of(const View& whole, size_t offset, size_t n) {
    View part;
    part.data = whole.data + offset;
    part.len = n;
    const size_t lead = reinterpret_cast<uintptr_t>(part.data) & (page_size() - 1);
    part.base = const_cast<unsigned char*>(part.data - lead);
    part.base_len = lead + n;
    return part;
}

void release_view(const View& part) {
    // Pages at its edges may be a neighbour's too: if it is still reading
    // them, they are mapped again as it does, with the same bytes.
    if (part.base_len > 0) (void)madvise(part.base, part.base_len, MADV_DONTNEED);
}

size_t last_page_of(const View& view) {
    if (view.len == 0) return 0;
    const auto last = reinterpret_cast<uintptr_t>(view.data + view.len - 1) & ~(page_size() - 1);
    const auto first = reinterpret_cast<uintptr_t>(view.data);
    return last > first ? static_cast<size_t>(last - first) : 0;
}

bool view_resident(const View& view) {
    // A sample of its pages, spread over it: asking about every page costs
    // as much as scanning them (mincore looks each up in the page cache),
    // and a view partly in memory still reads right, only slower.
    constexpr size_t kSamples = 8;
    const size_t pages = (view.base_len + page_size() - 1) / page_size();
    const size_t samples = pages < kSamples ? pages : kSamples;
    auto* p = static_cast<unsigned char*>(view.base);
    // cppcheck-suppress knownConditionTrueFalse ; pages is at least 1
    for (size_t i = 0; i < samples; ++i) {
        // cppcheck-suppress knownConditionTrueFalse
        const size_t page = samples == 1 ? 0 : (pages - 1) * i / (samples - 1);
#ifdef __linux__
        unsigned char in = 0;
#else
        char in = 0;
#endif
        if (mincore(p + page * page_size(), page_size(), &in) != 0 || (in & 1) == 0) return false;
    }
    return true;
}

bool arm_fault_guard() {
    const std::lock_guard<std::mutex> lock(g_arm_mutex);
    if (g_armed == 0) {
        sigset_t mask;
        if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0) return false;
        g_blocked_before = sigismember(&mask, SIGBUS) == 1;
        g_deferred = 0;
        struct sigaction sa {};
        sa.sa_sigaction = on_bus;
        // SA_RESTART: a sent signal does not cut short another thread's
        // system call, as it would not have at the default action.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGBUS, &sa, &g_previous) != 0) return false;
    }
    ++g_armed;
    return true;
}

void disarm_fault_guard() {
    const std::lock_guard<std::mutex> lock(g_arm_mutex);
    if (g_armed == 0 || --g_armed > 0) return;
    sigaction(SIGBUS, &g_previous, nullptr);
    if (g_deferred != 0) {
        g_deferred = 0;
        raise(SIGBUS);  // pending here, where it is blocked, as it was all along
    }
}

void begin_guarded_thread() { unblock_bus(&t_mask_before); }

void end_guarded_thread() { pthread_sigmask(SIG_SETMASK, &t_mask_before, nullptr); }

bool guarded_call(const View& view, void (*fn)(void*), void* arg, size_t* at) {
    Guard g;
    g.lo = reinterpret_cast<uintptr_t>(view.data);
    g.hi = g.lo + view.len;
    Guard* const outer = t_guard;
    if (sigsetjmp(g.env, 0) != 0) {
        t_guard = outer;
        // Where SA_NODEFER is not honoured (a sanitizer's wrapper around
        // the handler), SIGBUS is still blocked after the jump; unblocking
        // it here, after a fault only, keeps the next fault catchable.
        unblock_bus(nullptr);
        const uintptr_t page = g.fault & ~(page_size() - 1);
        *at = page > g.lo ? page - g.lo : 0;
        return false;
    }
    t_guard = &g;
    fn(arg);
    t_guard = outer;
    return true;
}

}  // namespace platform
}  // namespace zeroruns
