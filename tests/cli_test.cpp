// The built tool end to end: exact output bytes and exit status.
//
//     cli_test TOOL [EMULATOR...]
//
// TOOL is run directly or, for a cross-built exe, through EMULATOR (wine). A
// TOOL whose name ends in .exe is expected to end its lines with CR LF.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/personality.h>
#endif
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "known_cases.h"
#include "model.h"
#include "test_files.h"

namespace {

std::string g_tool;
std::vector<std::string> g_emulator;
bool g_windows = false;
std::string g_dir;               // scratch folder, removed at exit
std::string g_cat = "/bin/cat";  // what a small stack is measured against

// The tool's line end: "\n" in expectations becomes it.
std::string nl(const std::string& text) {
    if (!g_windows) return text;
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string path(const std::string& name) { return g_dir + "/" + name; }

std::string write_file(const std::string& name, const std::string& content) {
    std::string p = path(name);
    testfiles::write_whole(p, content);
    return p;
}

std::string read_file(const std::string& p) { return testfiles::read_back(p); }

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    long peak_kib = 0;  // the peak resident set
};

struct Options {
    std::string in = "/dev/null";  // empty: standard input closed
    std::string out;               // default: a scratch file that is read back
    bool append = false;           // out opened for appending, as >> does
    int out_fd = -1;               // instead of out: a descriptor to hand over as stdout
    std::string cwd;               // where the tool starts, if not here
    std::string argv0;             // native runs only: what the tool is told its name is
    std::string program;           // native runs only: this program instead of the tool
    bool default_sigpipe = false;
    int deadline = 300;      // seconds before a run that never ends is killed and fails
    bool close_out = false;  // standard output closed (out is then not read back)
    bool close_err = false;  // standard error closed
    // Limits set in the child before it starts the tool: address space and
    // stack in KiB, and how many CPUs it may use (the first that this test
    // was given, see given_cpus); 0: none.
    long address_space_kib = 0;
    long stack_kib = 0;
    int cpus = 0;
    // SIGBUS as the tool inherits it over exec.
    enum class Bus { as_is, blocked, ignored } bus = Bus::as_is;
    // The stack where it always is (no randomisation), below an environment
    // this many bytes longer than this process's.
    bool fixed_stack = false;
    size_t env_pad = 0;
};

// The CPUs this test process may run on, in ascending order. A case that
// limits the tool to N CPUs takes the first N of these, never the machine's
// first ones: what the test was started on (taskset, a container's cpuset)
// is all it may use, and the tool must see the affinity the test has.
const std::vector<int>& given_cpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> v;
#ifdef __linux__
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) v.push_back(c);
#endif
        return v;
    }();
    return cpus;
}
int cpus_given() { return static_cast<int>(given_cpus().size()); }

// A case that needs the tool on n CPUs, where this test was given fewer.
#define SKIP_UNLESS_CPUS(n) \
    if (cpus_given() < (n)) \
    GTEST_SKIP() << "needs " << (n) << " CPUs, and this test was given " << cpus_given()

// A child started by fork, for what posix_spawn cannot set: resource limits
// and the CPUs allowed. Only async-signal-safe calls before exec.
pid_t fork_exec(const std::string& exe, char* const* argv, const Options& o, const std::string& out,
                const std::string& err) {
    const int in_fd = o.in.empty() ? -1 : open(o.in.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd =
        o.close_out ? -1
        : o.out_fd >= 0
            ? o.out_fd
            : open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (o.append ? O_APPEND : O_TRUNC),
                   0644);
    const int err_fd =
        o.close_err ? -1 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    if (o.env_pad > 0) env_strings.push_back("PAD=" + std::string(o.env_pad, 'x'));
    envp.reserve(env_strings.size() + 1);
    for (std::string& e : env_strings) envp.push_back(&e[0]);
    envp.push_back(nullptr);
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < o.cpus && i < cpus_given(); ++i) CPU_SET(given_cpus()[size_t(i)], &set);
#endif
    const pid_t pid = fork();
    if (pid == 0) {
        const int fds[3] = {in_fd, out_fd, err_fd};
        for (int i = 0; i < 3; ++i) {
            if (fds[i] < 0)
                close(i);
            else if (dup2(fds[i], i) < 0)
                _exit(126);
        }
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        if (o.default_sigpipe) signal(SIGPIPE, SIG_DFL);
        if (o.bus == Options::Bus::ignored) signal(SIGBUS, SIG_IGN);
        if (o.bus == Options::Bus::blocked) {
            sigset_t bus;
            sigemptyset(&bus);
            sigaddset(&bus, SIGBUS);
            sigprocmask(SIG_BLOCK, &bus, nullptr);
        }
#ifdef __linux__
        if (o.cpus > 0 && sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        if (o.fixed_stack && personality(ADDR_NO_RANDOMIZE) < 0) _exit(125);
#endif
        const struct {
            int resource;
            long kib;
        } limits[] = {{RLIMIT_AS, o.address_space_kib}, {RLIMIT_STACK, o.stack_kib}};
        for (const auto& l : limits) {
            if (l.kib <= 0) continue;
            const rlimit r{static_cast<rlim_t>(l.kib) * 1024, static_cast<rlim_t>(l.kib) * 1024};
            if (setrlimit(l.resource, &r) != 0) _exit(126);
        }
        if (exe.find('/') != std::string::npos)
            execve(exe.c_str(), argv, envp.data());
        else
            execvp(exe.c_str(), argv);
        _exit(127);
    }
    for (const int fd : {in_fd, out_fd == o.out_fd ? -1 : out_fd, err_fd})
        if (fd >= 0) close(fd);
    EXPECT_GE(pid, 0) << "cannot fork";
    return pid;
}

pid_t spawn(const std::vector<std::string>& args, const Options& o, const std::string& out,
            const std::string& err) {
    // Fewer CPUs than asked for would test another thread plan unseen.
    if (o.cpus > cpus_given())
        ADD_FAILURE() << "a case asks for " << o.cpus << " CPUs of " << cpus_given()
                      << " without SKIP_UNLESS_CPUS";
    std::vector<std::string> argv = g_emulator;
    argv.push_back(o.program.empty() ? g_tool : o.program);
    if (!o.argv0.empty() && g_emulator.empty()) argv[0] = o.argv0;
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    const std::string exe = !g_emulator.empty() ? g_emulator[0]
                            : o.program.empty() ? g_tool
                                                : o.program;
    if (o.address_space_kib > 0 || o.stack_kib > 0 || o.cpus > 0 || o.bus != Options::Bus::as_is ||
        o.fixed_stack || o.env_pad > 0)
        return fork_exec(exe, cargv.data(), o, out, err);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (o.in.empty())
        posix_spawn_file_actions_addclose(&fa, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, o.in.c_str(), O_RDONLY, 0);
    if (o.close_out)
        posix_spawn_file_actions_addclose(&fa, 1);
    else if (o.out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, o.out_fd, 1);
    else
        posix_spawn_file_actions_addopen(
            &fa, 1, out.c_str(), O_WRONLY | O_CREAT | (o.append ? O_APPEND : O_TRUNC), 0644);
    if (o.close_err)
        posix_spawn_file_actions_addclose(&fa, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (o.default_sigpipe) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &set);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, exe.c_str(), &fa, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << "cannot start " << exe;
    return rc == 0 ? pid : -1;
}

// Waits for the tool; one still running after deadline seconds is killed, and
// the test fails rather than hangs.
Result wait_for(pid_t pid, const std::string& out, const std::string& err, int deadline = 300) {
    Result r;
    int ws = 0;
    if (pid < 0) return r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    auto nap = std::chrono::microseconds(50);
    pid_t got;
    rusage usage{};
    while ((got = wait4(pid, &ws, WNOHANG, &usage)) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "still running after " << deadline << " s: killed";
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return r;
        }
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::microseconds(5000));
    }
    if (got != pid) return r;
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    r.peak_kib = usage.ru_maxrss;
    if (!out.empty()) r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Standard output is read back only from the scratch file.
Result run(const std::vector<std::string>& args, const Options& o = {}) {
    const std::string out = o.out.empty() ? path("stdout") : o.out;
    const std::string err = path("stderr");
    unlink(err.c_str());  // a closed standard error leaves none behind
    return wait_for(spawn(args, o, out, err),
                    o.out.empty() && o.out_fd < 0 && !o.close_out ? out : "", err, o.deadline);
}

std::string report(const std::string& data, uint64_t threshold) {
    return nl(model::report(model::runs(data, threshold)));
}

// Compares long reports, showing the first line that differs rather than
// megabytes of text.
testing::AssertionResult same_report(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t line_end = at == 0 ? std::string::npos : got.rfind('\n', at - 1);
    at = line_end == std::string::npos ? 0 : line_end + 1;
    auto line = [&](const std::string& s) { return s.substr(at, s.find('\n', at) - at); };
    return testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                       << " expected; first difference at byte " << at << ": got '"
                                       << line(got) << "', want '" << line(want) << "'";
}

// The fixture of the threshold table: runs of 0 (start), 12, 16 and 0 (end).
const std::string kRuns =
    std::string("\x01") + std::string(12, '\0') + "\x01" + std::string(16, '\0') + "\x01";

}  // namespace

TEST(Usage, TooFewArguments) {
    const std::string named = path("never-opened");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{named}}) {
        Options o;
        o.argv0 = "/some/where/zr tool";
        const Result r = run(args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        if (g_emulator.empty()) {
            EXPECT_EQ(r.out, "Usage: /some/where/zr tool file min-empty-space\n");
        } else if (!g_windows) {  // qemu passes the tool's path on as its name
            EXPECT_EQ(r.out, "Usage: " + g_tool + " file min-empty-space\n");
        } else {  // the name is whatever wine passes on
            EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("zeroruns.exe file min-empty-space\r\n"), std::string::npos)
                << r.out;
        }
    }
}

TEST(OpenFailure, EchoesThePathExactly) {
    for (const std::string& p : {std::string("no/such/file"), std::string(""), path("no such file"),
                                 path("missing%s%d")}) {
        const Result r = run({p, "1"});
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_EQ(r.out, nl("File " + p + " could't be opened!\n"));
        EXPECT_EQ(r.err, "");
    }
}

TEST(Threshold, ConvertedLikeAtoiWithoutWrapping) {
    const std::string file = write_file("runs", kRuns);
    const std::string all = report(kRuns, 0);
    const std::string from12 = report(kRuns, 12);
    const std::string only16 = report(kRuns, 13);
    const struct {
        std::string arg;
        std::string want;
    } cases[] = {
        {"abc", all},
        {"", all},
        {"0x40", all},
        {"-0", all},
        {"   12abc", from12},
        {"\t\n 13", only16},
        {" 13", only16},  // each white-space character that atoi skips
        {"\t13", only16},
        {"\n13", only16},
        {"\v13", only16},
        {"\f13", only16},
        {"\r13", only16},
        {"\v\f\r\t\n 13", only16},
        {"+16", only16},
        {"16", only16},
        {"17", ""},
        {"+-5", all},
        {"-1", ""},
        {"-2147483648", ""},
        {"4294967296", ""},
        {"-4294967295", ""},
        {"99999999999999999999999", ""},
        {"18446744073709551615", ""},  // 2^64 - 1, then past it: saturated, never wrapped
        {"18446744073709551616", ""},
        {"18446744073709551619", ""},
        {"184467440737095516150", ""},
    };
    for (const auto& c : cases) {
        const Result r = run({file, c.arg});
        EXPECT_EQ(r.status, 0) << "threshold '" << c.arg << "': " << r.err;
        EXPECT_EQ(r.out, c.want) << "threshold '" << c.arg << "'";
    }
    EXPECT_EQ(run({file, "12", "extra", "--help"}).out, from12);
}

// A sparse file of zero runs of the given lengths, each ended by one 0x01:
// cheap to make however long the runs. Empty when this filesystem cannot.
std::string sparse_runs(const std::string& name, const std::vector<uint64_t>& runs) {
    const std::string file = path(name);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    uint64_t at = 0;
    bool made = fd >= 0;
    for (uint64_t r : runs) {
        at += r;
        made = made && pwrite(fd, "\x01", 1, static_cast<off_t>(at)) == 1;
        ++at;
    }
    if (fd >= 0) close(fd);
    if (!made) unlink(file.c_str());
    return made ? file : "";
}

// Thresholds at the 32-bit edges against runs that are exactly that long.
TEST(Threshold, ThirtyTwoBitEdgesOnRunsOfThoseLengths) {
    const uint64_t k31 = uint64_t{1} << 31;
    const uint64_t k32 = uint64_t{1} << 32;
    const std::string two31 = sparse_runs("2^31", {k31});
    const std::string near32 = sparse_runs("2^32-2,2^32-1", {k32 - 2, k32 - 1});
    if (two31.empty() || near32.empty()) GTEST_SKIP() << "no room for sparse files here";
    const struct {
        std::string file;
        std::string arg;
        std::string want;
    } cases[] = {
        {two31, "-2147483648", "Found 2147483648 (0x80000000) bytes of free space at 0.\n"},
        {two31, "-2147483647", ""},  // 2^31 + 1
        {near32, "-1", "Found 4294967295 (0xffffffff) bytes of free space at ffffffff.\n"},
        {near32, "-2",
         "Found 4294967294 (0xfffffffe) bytes of free space at 0.\n"
         "Found 4294967295 (0xffffffff) bytes of free space at ffffffff.\n"},
        {near32, "4294967295", "Found 4294967295 (0xffffffff) bytes of free space at ffffffff.\n"},
        {near32, "4294967296", ""},
    };
    for (const auto& c : cases) {
        const Result r = run({c.file, c.arg});
        EXPECT_EQ(r.status, 0) << c.file << " threshold " << c.arg;
        EXPECT_EQ(r.out, nl(c.want)) << c.file << " threshold " << c.arg;
    }
    unlink(two31.c_str());
    unlink(near32.c_str());
}

TEST(Report, ExactLines) {
    struct Case {
        std::string data;
        std::string threshold;
        std::string want;
    };
    std::vector<Case> cases;
    for (const known::Case& k : known::cases()) cases.push_back({k.data, k.arg, k.report});
    const Case raw[] = {
        // Read as raw bytes: no end-of-file character, no line-end translation.
        {std::string("\x1a\0\0\r\n\0\x1a\0", 8), "1",
         "Found 2 (0x2) bytes of free space at 1.\nFound 1 (0x1) bytes of free space at 5.\n"
         "Found 1 (0x1) bytes of free space at 7.\n"},
        {std::string("\n\0\r\n\0\0", 6), "0",
         "Found 0 (0x0) bytes of free space at 0.\nFound 1 (0x1) bytes of free space at 1.\n"
         "Found 0 (0x0) bytes of free space at 3.\nFound 2 (0x2) bytes of free space at 4.\n"},
    };
    cases.insert(cases.end(), std::begin(raw), std::end(raw));
    int i = 0;
    for (const auto& c : cases) {
        const std::string file = write_file("case" + std::to_string(i++), c.data);
        const Result r = run({file, c.threshold});
        EXPECT_EQ(r.status, 0) << file;
        EXPECT_EQ(r.out, nl(c.want)) << file;
        EXPECT_EQ(r.err, "") << file;
    }
}

// Files big enough to cross the tool's read blocks, with and without holes,
// against the model on the same bytes.
TEST(Report, MatchesModelAcrossReadBlocks) {
    std::mt19937_64 rng(42);
    std::string data(3 * 1024 * 1024 + 77, '\0');
    for (size_t i = 0; i < data.size();) {
        i += (rng() % 8 == 0) ? rng() % 3000 : 0;
        if (i < data.size()) data[i++] = static_cast<char>(1 + rng() % 255);
    }
    const std::string dense = write_file("dense", data);
    // The same kind of content in islands between holes, one of them at the
    // end: seeks over holes must land exactly.
    const std::string sparse = path("sparse");
    {
        const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const off_t islands[] = {0, 1 << 20, (3 << 20) + 4095, 9 << 20};
        for (off_t at : islands) ASSERT_EQ(pwrite(fd, data.data() + at % 65536, 70000, at), 70000);
        ASSERT_EQ(ftruncate(fd, (12 << 20) + 5), 0);
        close(fd);
    }
    for (const std::string& file : {dense, sparse}) {
        const std::string bytes = read_file(file);
        for (const char* t : {"0", "1", "64", "1000"}) {
            const Result r = run({file, t});
            EXPECT_EQ(r.status, 0);
            ASSERT_TRUE(same_report(r.out, report(bytes, std::strtoull(t, nullptr, 10))))
                << file << " threshold " << t;
        }
    }
}

// Files written by others: the executables and libraries on this machine and
// a populated ext4 image, where one can be made.
TEST(Report, MatchesModelOnRealFiles) {
    std::vector<std::string> files = {g_tool};
    for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
        DIR* d = opendir(dir);
        if (d == nullptr) continue;
        size_t taken = 0;
        while (dirent* e = readdir(d)) {
            const std::string p = std::string(dir) + "/" + e->d_name;
            struct stat st;
            // An emulator starts slowly: fewer files there.
            if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (8 << 20) &&
                taken < (g_emulator.empty() ? 12u : 3u) && access(p.c_str(), R_OK) == 0) {
                files.push_back(p);
                ++taken;
            }
        }
        closedir(d);
    }
    const std::string image = path("fs.img");
    if (std::system(
            ("mkdir -p " + path("tree") + " && cp " + g_tool + " " + path("tree")).c_str()) == 0 &&
        std::system(
            ("mke2fs -q -F -t ext4 -d " + path("tree") + " " + image + " 16M >/dev/null 2>&1")
                .c_str()) == 0)
        files.push_back(image);
    else
        std::printf("note: mke2fs unavailable, no ext4 image checked\n");
    for (const std::string& file : files) {
        const std::string bytes = read_file(file);
        for (uint64_t t : {1, 16}) {
            const Result r = run({file, std::to_string(t)});
            EXPECT_EQ(r.status, 0) << file;
            ASSERT_TRUE(same_report(r.out, report(bytes, t))) << file << " threshold " << t;
        }
    }
}

// 64-bit offsets and lengths, where a 32-bit size_t or long would cut them: a
// 5 GiB sparse file with runs that end just below 4 GiB, cross it, and start
// just above it, and a threshold as long as the run below.
TEST(Report, FilePast4GiB) {
    const std::string file = path("big");
    const uint64_t k32 = uint64_t{1} << 32;
    const uint64_t size = (uint64_t{5} << 30) + 3;
    const uint64_t marks[] = {100, k32 - 3, k32 + 2, k32 + 16, size - 2};
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool made = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (uint64_t m : marks) made = made && pwrite(fd, "\x07", 1, static_cast<off_t>(m)) == 1;
    close(fd);
    if (!made) {
        unlink(file.c_str());
        GTEST_SKIP() << "this filesystem cannot hold a 5 GiB sparse file";
    }
    const Result all = run({file, "2"});
    const Result longest = run({file, "4294967192"});
    unlink(file.c_str());
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, nl("Found 100 (0x64) bytes of free space at 0.\n"
                          "Found 4294967192 (0xffffff98) bytes of free space at 65.\n"
                          "Found 4 (0x4) bytes of free space at fffffffe.\n"
                          "Found 13 (0xd) bytes of free space at 100000003.\n"
                          "Found 1073741808 (0x3ffffff0) bytes of free space at 100000011.\n"));
    EXPECT_EQ(longest.status, 0);
    EXPECT_EQ(longest.out, nl("Found 4294967192 (0xffffff98) bytes of free space at 65.\n"));
}

// A failed read ends the scan with a message and status 1, after the runs
// already found.
TEST(ReadFailure, DirectoryAndProcMem) {
    const Result dir = run({g_dir, "1"});
    EXPECT_EQ(dir.status, 1);
    if (g_windows)  // a folder cannot even be opened there
        EXPECT_EQ(dir.out, nl("File " + g_dir + " could't be opened!\n"));
    else
        EXPECT_EQ(dir.out, nl("File " + g_dir + " couldn't be read!\n"));
#ifdef __linux__
    if (!g_windows) {
        const Result mem = run({"/proc/self/mem", "0"});
        EXPECT_EQ(mem.status, 1);
        EXPECT_EQ(mem.out, "File /proc/self/mem couldn't be read!\n");
    }
#endif
}

TEST(WriteFailure, FullDiskAndClosedPipe) {
    const std::string file = write_file("many", std::string(100000, '\x01'));
    Options full;
    full.out = "/dev/full";
    const Result r = run({file, "0"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zeroruns: error writing standard output: No space left on device"),
              std::string::npos)
        << r.err;
    // The usage line and the open failure are reports too.
    EXPECT_EQ(run({}, full).status, 1);
    EXPECT_EQ(run({path("missing"), "1"}, full).status, 1);

    if (g_windows) return;  // no SIGPIPE there
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Options ignored;  // SIGPIPE ignored in this process, and so in the child
    ignored.out_fd = fds[1];
    const Result epipe = run({file, "0"}, ignored);
    EXPECT_EQ(epipe.status, 1);
    EXPECT_NE(epipe.err.find("error writing standard output"), std::string::npos) << epipe.err;
    Options deflt = ignored;
    deflt.default_sigpipe = true;
    const Result killed = run({file, "0"}, deflt);
    EXPECT_EQ(killed.signal, SIGPIPE);
    close(fds[1]);
}

// Streams without a size: a FIFO fed in pieces, and standard input.
TEST(Streams, FifoAndStdin) {
    std::mt19937_64 rng(1);
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i += 1 + rng() % 200) data[i] = 'x';
    const std::string want = report(data, 3);

    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = path("fifo.out");
    const std::string err = path("fifo.err");
    const pid_t pid = spawn({fifo, "3"}, Options{}, out, err);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < data.size(); i += 4093) {
        const size_t n = std::min<size_t>(4093, data.size() - i);
        ASSERT_EQ(write(fd, data.data() + i, n), static_cast<ssize_t>(n));
    }
    close(fd);
    const Result r = wait_for(pid, out, err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_report(r.out, want));

    if (g_windows) return;  // no /dev/stdin there
    Options in;
    in.in = write_file("stdin", data);
    const Result s = run({"/dev/stdin", "3"}, in);
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(same_report(s.out, want));
}

// Names that a file may have: spaces, letters beyond ASCII, relative paths
// and, on Windows, drive paths.
TEST(Paths, OpenedAndEchoedAsGiven) {
    const std::string data = std::string("ab\0\0\0c", 6);
    const std::string want = nl("Found 3 (0x3) bytes of free space at 2.\n");
    std::vector<std::string> names = {"with space.bin",
                                      "f\xc3\xafl\xc3\xa9 \xe2\x82\xac\xe6\x97\xa5.bin"};
    for (const std::string& name : names) {
        const std::string file = write_file(name, data);
        EXPECT_EQ(run({file, "1"}).out, want) << name;
        Options here;
        here.cwd = g_dir;
        EXPECT_EQ(run({name, "1"}, here).out, want) << name;
        EXPECT_EQ(run({"./" + name, "1"}, here).out, want) << name;
        const std::string missing = path("missing " + name);
        EXPECT_EQ(run({missing, "1"}).out, nl("File " + missing + " could't be opened!\n")) << name;
        if (g_windows) {  // wine shows the root of the Linux side as drive Z:
            std::string drive = "Z:" + file;
            for (char& c : drive)
                if (c == '/') c = '\\';
            EXPECT_EQ(run({drive, "1"}).out, want) << drive;
        }
    }
}

// Bytes appended while the tool reads are data, never free space: a file
// that never holds a zero byte gets no line, however its growth interleaves
// with the tool's reads and its questions about holes.
TEST(Streams, GrowingFileGetsNoFalseRuns) {
    const int rounds = g_emulator.empty() ? 80 : 4;
    for (const std::string& dir : {g_dir, std::string("/dev/shm")}) {
        if (access(dir.c_str(), W_OK) != 0) continue;
        const std::string file = dir + "/zeroruns-growing-" + std::to_string(getpid());
        for (int round = 0; round < rounds; ++round) {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            ASSERT_GE(fd, 0);
            const std::string chunk(1 + round % 61, '\x02');
            ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                for (size_t written = 0; !stop && written < (64u << 20); written += chunk.size())
                    if (write(fd, chunk.data(), chunk.size()) < 0) break;
            });
            const Result r = run({file, "1"});
            stop = true;
            writer.join();
            close(fd);
            EXPECT_EQ(r.status, 0);
            ASSERT_EQ(r.out, "") << dir << ", round " << round;
        }
        unlink(file.c_str());
    }
}

// A file as large as a file can be: reads near the largest offset must not
// ask for bytes past it, on several threads or on one.
TEST(Report, FileOfTheLargestSize) {
    if (g_windows) GTEST_SKIP() << "holes are read there";
    const std::string file = "/dev/shm/zeroruns-largest-" + std::to_string(getpid());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, INT64_MAX) != 0) {
        if (fd >= 0) close(fd);
        unlink(file.c_str());
        GTEST_SKIP() << "no filesystem here holds a file of 2^63 - 1 bytes";
    }
    Options one_cpu;
    one_cpu.cpus = 1;
    for (const Options& o : {Options{}, one_cpu}) {
        EXPECT_EQ(ftruncate(fd, 0), 0);
        EXPECT_EQ(ftruncate(fd, INT64_MAX), 0);
        const std::string whole =
            "Found 9223372036854775807 (0x7fffffffffffffff) bytes of free space at 0.\n";
        Result r = run({file, "1"}, o);
        EXPECT_EQ(r.status, 0) << o.cpus << " CPUs";
        EXPECT_EQ(r.out, whole) << o.cpus << " CPUs";
        // Thresholds about that long, and ones past 2^64 - 1, which saturate
        // (cut off at their last digit that fits, they would be short of it).
        const struct {
            const char* threshold;
            std::string want;
        } near_the_length[] = {{"9223372036854775807", whole},
                               {"9223372036854775808", ""},
                               {"18446744073709551616", ""},
                               {"92233720368547758070", ""},
                               {"99999999999999999999999", ""}};
        for (const auto& c : near_the_length) {
            r = run({file, c.threshold}, o);
            EXPECT_EQ(r.status, 0) << c.threshold;
            EXPECT_EQ(r.out, c.want) << c.threshold << ", " << o.cpus << " CPUs";
        }
        EXPECT_EQ(pwrite(fd, "\x01", 1, INT64_MAX - 2), 1);
        r = run({file, "1"}, o);
        EXPECT_EQ(r.status, 0) << o.cpus << " CPUs";
        EXPECT_EQ(r.out,
                  "Found 9223372036854775805 (0x7ffffffffffffffd) bytes of free space at 0.\n"
                  "Found 1 (0x1) bytes of free space at 7ffffffffffffffe.\n")
            << o.cpus << " CPUs";
        // Data a little less than a read block before the end: a whole
        // block read from there would pass the largest offset.
        const int64_t near_end = INT64_MAX - (1 << 20) + 5000;
        EXPECT_EQ(pwrite(fd, "\x01", 1, near_end), 1);
        r = run({file, "1"}, o);
        EXPECT_EQ(r.status, 0) << o.cpus << " CPUs";
        EXPECT_EQ(r.out,
                  model::report({{0, uint64_t(near_end)},
                                 {uint64_t(near_end) + 1, uint64_t(INT64_MAX - 3 - near_end)},
                                 {uint64_t(INT64_MAX) - 1, 1}}))
            << o.cpus << " CPUs";
    }
    close(fd);
    unlink(file.c_str());
}

// Holes are stepped over, not read: 4 TiB with two bytes of data.
TEST(Report, HolesAreNotRead) {
    if (g_windows) GTEST_SKIP() << "holes are read there";
    const uint64_t tib = uint64_t{1} << 40;
    const std::string file = sparse_runs("4TiB", {3 * tib, tib - 1});
    if (file.empty()) GTEST_SKIP() << "this filesystem cannot hold a 4 TiB sparse file";
    Options o;
    o.deadline = 120;  // reading it all would take an hour
    const Result r = run({file, "1"}, o);
    unlink(file.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, model::report({{0, 3 * tib}, {3 * tib + 1, tib - 1}}));
}

// A descriptor set non-blocking by whoever made the pipe: when the reader is
// slow the tool waits for room instead of failing.
TEST(WriteFailure, NonBlockingPipeIsWaitedFor) {
    if (g_windows) GTEST_SKIP() << "a Linux pipe's flags do not reach the exe";
    const std::string data(300000, '\x01');
    const std::string file = write_file("nonblocking", data);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    Options o;
    o.out_fd = fds[1];
    const pid_t pid = spawn({file, "0"}, o, "", path("nonblocking.err"));
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the pipe fill
    std::string got;
    char buf[1 << 16];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    const Result r = wait_for(pid, "", path("nonblocking.err"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_report(got, report(data, 0)));
}

// zeroruns F 0 >> F would feed on its own lines until the disk is full.
TEST(WriteFailure, RefusesItsInputAsOutput) {
    // wine gives a redirected standard output no volume, so it never matches.
    if (g_windows) GTEST_SKIP() << "wine cannot tell which file standard output is";
    const std::string content("\x01\0\0\x01", 4);
    const std::string file = write_file("self", content);
    for (const bool append : {true, false}) {
        Options o;
        o.out = file;
        o.append = append;
        o.deadline = 5;
        const Result r = run({file, "0"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("zeroruns: " + file + ": input file is standard output"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(file), append ? content : "");
    }
    // Another file, even in the same folder, is written as usual.
    const std::string other = write_file("other", content);
    Options o;
    o.out = path("other.out");
    o.append = true;
    EXPECT_EQ(run({other, "0"}, o).status, 0);
    EXPECT_EQ(read_file(path("other.out")), report(content, 0));
}

// An endless input into a full disk: the first failed write ends the scan.
TEST(WriteFailure, EndlessInputStopsAtTheFirstFailedWrite) {
    if (g_windows) GTEST_SKIP() << "no /dev/urandom there";
    Options full;
    full.out = "/dev/full";
    full.deadline = 60;
    const Result r = run({"/dev/urandom", "0"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// A regular file large enough to be read by several threads: the first
// failed write stops them all, with the message and status of any other.
TEST(WriteFailure, LargeFileIntoFullDisk) {
    const std::string file = write_file("large", std::string(40 << 20, '\x01'));
    Options full;
    full.out = "/dev/full";
    full.deadline = 60;
    const Result r = run({file, "0"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    unlink(file.c_str());
}

// The input opens as descriptor 0 when standard input is closed.
TEST(Streams, ClosedStandardInput) {
    const std::string data("\x05\0\0\0\x05", 5);
    const std::string file = write_file("closed-stdin", data);
    Options o;
    o.in = "";
    const Result r = run({file, "1"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, report(data, 1));
}

#ifdef F_GETPIPE_SZ
TEST(Streams, OutputPipeIsWidened) {
    if (g_windows) GTEST_SKIP() << "no such pipes there";
    const std::string file = write_file("widen", std::string("\x01\0\0", 3));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Options o;
    o.out_fd = fds[1];
    EXPECT_EQ(run({file, "1"}, o).status, 0);
    EXPECT_GE(fcntl(fds[0], F_GETPIPE_SZ), 1 << 20);
    close(fds[0]);
    close(fds[1]);
}
#endif

// On a terminal a line shows up once its run has been read, while the input
// is still open and more may come.
// Under wine a terminal is the exe's console.
TEST(Streams, TerminalSeesLinesWhileInputIsOpen) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string fifo = path("tty-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Options o;
    o.out = terminal;
    const pid_t pid = spawn({fifo, "20"}, o, terminal, path("tty.err"));
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string data = "\x01" + std::string(20, '\0') + "\x01";
    ASSERT_EQ(write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const std::string want = "Found 20 (0x14) bytes of free space at 1.";
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(seen.find(want), std::string::npos) << "seen on the terminal: '" << seen << "'";
    close(w);
    const Result r = wait_for(pid, "", path("tty.err"));
    EXPECT_EQ(r.status, 0);
    close(master);
}

// Standard input, output and error closed, in every combination, with a
// report due and with nothing due: a closed output is a failed write, never
// the input file, and nothing due means nothing fails.
TEST(Streams, ClosedStandardDescriptors) {
    if (g_windows) GTEST_SKIP() << "wine opens descriptors of its own in their place";
    const std::string data("\x05\0\0\0\x05", 5);
    const std::string file = write_file("closed", data);
    const std::string ebadf = "zeroruns: error writing standard output: Bad file descriptor\n";
    for (int closed = 0; closed < 8; ++closed) {
        for (const char* threshold : {"1", "99"}) {
            const bool due = threshold[0] == '1';
            Options o;
            if ((closed & 1) != 0) o.in = "";
            o.close_out = (closed & 2) != 0;
            o.close_err = (closed & 4) != 0;
            const Result r = run({file, threshold}, o);
            const std::string what =
                "closed " + std::to_string(closed) + ", threshold " + threshold;
            EXPECT_EQ(r.status, o.close_out && due ? 1 : 0) << what;
            EXPECT_EQ(r.err, o.close_out && due && !o.close_err ? ebadf : "") << what;
            if (!o.close_out) {
                EXPECT_EQ(r.out, due ? report(data, 1) : "") << what;
            }
        }
    }
}

namespace {

// Whether the platform lets a child be limited, and the tool runs directly
// (an emulator or a sanitizer's runtime needs more room than any limit here).
#ifdef ZERORUNS_SANITIZED_TOOL
constexpr bool kSanitizedTool = true;
#else
constexpr bool kSanitizedTool = false;
#endif
bool limits_apply() { return !kSanitizedTool && g_emulator.empty(); }

// A file for the parallel path, with runs to report.
std::string large_file_with_runs(const std::string& name) {
    std::string data((32 << 20) + 4321, '\x01');  // just large enough for threads
    for (size_t at = 1000; at + 5000 < data.size(); at += 777777)
        data.replace(at, 4000, 4000, '\0');
    return write_file(name, data);
}

}  // namespace

// Under any address-space limit the tool either reports in full or says
// that memory ran out, and never crashes: swept from the least room in which
// it starts at all, in 16 KiB steps through the first 8 MiB (where the
// buffers run out one by one) and in 128 KiB steps on to where every thread
// has its stack. Wherever one thread can read the file, several CPUs never
// make it fail: fewer threads, or one, do the work.
TEST(Limits, AddressSpace) {
    // cppcheck-suppress knownConditionTrueFalse
    if (!limits_apply()) GTEST_SKIP() << "a sanitizer or an emulator needs more room";
    SKIP_UNLESS_CPUS(3);
    const std::string file = large_file_with_runs("large-runs");
    const std::string want = report(read_file(file), 100);
    const std::string no_memory = "zeroruns: not enough memory to read " + file + "\n";
    long least = 256;
    for (;; least += 256) {
        ASSERT_LT(least, 1L << 20) << "the tool does not even start under 1 GiB";
        Options o;
        o.address_space_kib = least;
        if (run({}, o).status == 1) break;  // the usage line: it starts
    }
    long one_thread = 0;  // the least room in which one CPU reports in full
    for (long kib = least; one_thread == 0; kib += 16) {
        ASSERT_LT(kib, least + (8 << 10)) << "one thread never reports in full";
        Options o;
        o.address_space_kib = kib;
        o.cpus = 1;
        if (run({file, "100"}, o).status == 0) one_thread = kib;
    }
    int full = 0;
    int short_of_memory = 0;
    for (long kib = least; kib < least + (40 << 10); kib += kib < least + (8 << 10) ? 16 : 128) {
        for (const int cpus : {3}) {
            Options o;
            o.address_space_kib = kib;
            o.cpus = cpus;
            const Result r = run({file, "100"}, o);
            const std::string what =
                std::to_string(kib) + " KiB, " + std::to_string(cpus) + " CPUs";
            ASSERT_EQ(r.signal, 0) << what << ": " << r.err;
            if (r.status == 0) {
                ++full;
                ASSERT_TRUE(same_report(r.out, want)) << what;
                ASSERT_EQ(r.err, "") << what;
            } else {
                ++short_of_memory;
                ASSERT_LT(kib, one_thread)
                    << what << ": one CPU reports in full from " << one_thread << " KiB: " << r.err;
                ASSERT_EQ(r.status, 1) << what << ": " << r.err;
                ASSERT_EQ(r.out, "") << what;
                ASSERT_EQ(r.err, no_memory) << what;
            }
        }
    }
    EXPECT_GT(full, 0);
    std::printf("note: from %ld KiB, %d full reports, %d short of memory; one CPU from %ld KiB\n",
                least, full, short_of_memory, one_thread);
}

// A scan held up on purpose: a large page-cached file whose report goes
// into a pipe that is not read until the threads have filled it and wait
// with their chunks half scanned; then something is done to the tool or its
// file, and the pipe is read to its end.
class HeldUpScan {
  public:
    static constexpr uint64_t kThreshold = 16;
    static constexpr int kCpus = 4;
    // A 20-byte run every 256 bytes: 64 MiB of them, about 23 MB of report.
    static const std::string& data() {
        static const std::string d = [] {
            std::string one(256, '\x01');
            one.replace(100, 20, 20, '\0');
            std::string all;
            all.reserve(size_t{64} << 20);
            while (all.size() < (size_t{64} << 20)) all += one;
            return all;
        }();
        return d;
    }

    explicit HeldUpScan(Options::Bus bus, const std::string& content = data(),
                        uint64_t threshold = kThreshold)
        : file_(write_file("held-up", content)) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_ = fds[0];
        Options o;
        o.out_fd = fds[1];
        o.bus = bus;
        o.cpus = kCpus;
        pid_ = spawn({file_, std::to_string(threshold)}, o, "", path("stderr"));
        close(fds[1]);
        // Held up once the pipe is full; a little longer, and every thread
        // waits for room for its text.
        const int room = fcntl(read_, F_GETPIPE_SZ);
        for (int i = 0; i < 1000; ++i) {
            int queued = 0;
            if (ioctl(read_, FIONREAD, &queued) != 0 || queued >= room) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~HeldUpScan() {
        if (read_ >= 0) close(read_);
        unlink(file_.c_str());
    }
    HeldUpScan(const HeldUpScan&) = delete;
    HeldUpScan& operator=(const HeldUpScan&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& file() const { return file_; }
    // A thread of the tool's other than the first; all of them scan.
    pid_t other_thread() const {
        DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/task").c_str());
        pid_t found = -1;
        for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
            const long tid = std::atol(e->d_name);
            if (tid > 0 && tid != pid_) found = static_cast<pid_t>(tid);
        }
        if (d != nullptr) closedir(d);
        return found;
    }
    // Reads the report to its end and waits for the tool.
    Result finish() {
        std::string text;
        char buf[1 << 16];
        for (ssize_t n; (n = read(read_, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        Result r = wait_for(pid_, "", path("stderr"));
        r.out = std::move(text);
        return r;
    }

  private:
    std::string file_;
    int read_ = -1;
    pid_t pid_ = -1;
};

// A file cut short while a dense report holds the tool on a full pipe ends
// where it was cut: each line is a run of the file as it was read, the last
// the run that ends where the reads ended, at or past the cut. The cuts
// fall just inside a 64-byte block, 10 and 55 bytes before a back-end call
// ends its batch of runs: zeros past the new end that a call saw, and that
// a later read did not prove, once made a line of 10 zeros there.
TEST(Streams, FileCutDuringADenseReportEndsWhereItWasCut) {
    if (g_windows) GTEST_SKIP() << "a file held open by the tool cannot be cut on Windows";
    SKIP_UNLESS_CPUS(HeldUpScan::kCpus);
    std::string data(40 << 20, '\0');  // read on threads
    for (size_t i = 1 << 20; i < (2 << 20); ++i) data[i] = static_cast<char>(1 + i % 255);
    for (const uint64_t cut : {0x1e13f6, 0x1e13c9}) {
        HeldUpScan scan(Options::Bus::as_is, data, 0);
        ASSERT_GT(scan.pid(), 0);
        ASSERT_TRUE(testfiles::cut(scan.file(), cut));
        const Result r = scan.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const size_t last = r.out.rfind("Found ", r.out.size() - 1);
        ASSERT_NE(last, std::string::npos);
        unsigned long long length = 0;
        unsigned long long start = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + last,
                              "Found %llu (0x%*x) bytes of free space at %llx.", &length, &start),
                  2);
        const uint64_t end = start + length;
        EXPECT_GE(end, cut);
        EXPECT_TRUE(same_report(r.out, report(data.substr(0, end), 0)))
            << "cut to " << cut << ", read to " << end;
    }
}

// A SIGBUS from outside is no fault of the file: at its default action it
// ends the tool by that signal, whether it is sent to the process or to one
// of the threads that scan.
TEST(Signals, SentBusErrorEndsTheToolAtTheDefault) {
    if (g_windows || !g_emulator.empty()) GTEST_SKIP() << "the signals would be the emulator's";
    SKIP_UNLESS_CPUS(HeldUpScan::kCpus);
    if (kSanitizedTool) GTEST_SKIP() << "a sanitizer reports SIGBUS itself";
    for (const bool to_a_thread : {false, true}) {
        HeldUpScan scan(Options::Bus::as_is);
        ASSERT_GT(scan.pid(), 0);
        if (to_a_thread) {
            const pid_t tid = scan.other_thread();
            ASSERT_GT(tid, 0) << "the scan is on one thread only";
            syscall(SYS_tgkill, scan.pid(), tid, SIGBUS);
        } else {
            kill(scan.pid(), SIGBUS);
        }
        const Result r = scan.finish();
        EXPECT_EQ(r.signal, SIGBUS)
            << (to_a_thread ? "to a thread" : "to the process") << ", exit " << r.status;
    }
}

// Whatever SIGBUS the tool inherits, blocked or ignored, and whatever is
// sent meanwhile, a file cut short during a scan ends where it was cut: the
// lines of the runs before the cut and maybe some after it, which the scan
// read before, and exit status 0. A SIGBUS sent while it was blocked stays
// pending, as it would have; one sent while it was ignored is ignored.
TEST(Signals, FileCutShortWhateverBusErrorTheToolInherits) {
    if (g_windows || !g_emulator.empty()) GTEST_SKIP() << "the signals would be the emulator's";
    SKIP_UNLESS_CPUS(HeldUpScan::kCpus);
    const uint64_t cut = (uint64_t{24} << 20) + 50;
    const std::string want = model::report(model::runs(HeldUpScan::data(), HeldUpScan::kThreshold));
    const std::string before_cut =
        model::report(model::runs(HeldUpScan::data().substr(0, cut), HeldUpScan::kThreshold));
    const struct {
        Options::Bus bus;
        bool sent;
        const char* what;
    } cases[] = {{Options::Bus::blocked, false, "blocked"},
                 {Options::Bus::ignored, false, "ignored"},
                 {Options::Bus::blocked, true, "blocked, and one sent"},
                 {Options::Bus::ignored, true, "ignored, and one sent"}};
    for (const auto& c : cases) {
        // A sanitizer puts its own SIGBUS handler in place of an ignored one.
        if (c.sent && kSanitizedTool) continue;
        HeldUpScan scan(c.bus);
        ASSERT_GT(scan.pid(), 0);
        if (c.sent) kill(scan.pid(), SIGBUS);
        ASSERT_TRUE(testfiles::cut(scan.file(), cut));
        const Result r = scan.finish();
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_GE(r.out.size(), before_cut.size()) << c.what;
        EXPECT_TRUE(r.out.size() <= want.size() && want.compare(0, r.out.size(), r.out) == 0 &&
                    (r.out.empty() || r.out.back() == '\n'))
            << c.what << ": " << r.out.size() << " bytes, not lines the file held";
    }
}

// The tool's resident set, as ps, top and the out-of-memory killer see it,
// stays within the same bound for a file twice as large, far below its
// size.
TEST(Limits, ResidentSetStaysFlat) {
    // cppcheck-suppress knownConditionTrueFalse
    if (!limits_apply() || g_windows)
        GTEST_SKIP() << "a sanitizer or an emulator has its own memory";
    // No line at all, and a line every 160 bytes, for which chunks are cut
    // smaller than 2 MiB: the pages those share are let go by the writer.
    const std::string silent(4096, '\x01');
    std::string lined(160, '\x01');
    lined.replace(60, 40, 40, '\0');
    const std::string* const shapes[] = {&silent, &lined};
    for (const std::string* unit : shapes) {
        long peak[2] = {0, 0};
        for (const int i : {0, 1}) {
            std::string file;
            {
                // Gone before the tool starts: a child forked from a large
                // process starts with that process's peak as its own.
                std::string data;
                while (data.size() < (size_t{128} << (20 + i))) data += *unit;
                file = write_file("resident", data);
            }
            Options o;
            o.cpus = std::min(8, cpus_given());  // the bound holds on any number
            o.out = "/dev/null";
            const Result r = run({file, "32"}, o);
            unlink(file.c_str());
            EXPECT_EQ(r.status, 0) << r.err;
            peak[i] = r.peak_kib;
        }
        std::printf("note: peak resident set %ld KiB on 128 MiB, %ld KiB on 256 MiB%s\n", peak[0],
                    peak[1], unit == &lined ? ", a line every 160 bytes" : "");
        // 8 threads' buffers and text blocks come to about 12 MiB, whatever
        // the file's size; the rest is what the child of this test
        // inherits.
        EXPECT_LT(peak[0], 64L << 10);
        EXPECT_LT(peak[1], 64L << 10);
    }
}

// Wherever cat starts with a small stack, so does the tool, on one thread
// and on several. With the stack where it always is (no randomisation), the
// two copied side by side under names of one length and given arguments of
// one length, what each needs is fixed: the environment is grown byte by
// byte until cat no longer starts under a 16 KiB limit, and the tool must
// still start, and report in full, in the largest environment cat started
// in. Larger limits leave room to spare, stack randomisation and all.
TEST(Limits, SmallStack) {
    // cppcheck-suppress knownConditionTrueFalse
    if (!limits_apply()) GTEST_SKIP() << "a sanitizer or an emulator needs more stack";
    SKIP_UNLESS_CPUS(3);
    const std::string small = write_file("small-stack", std::string("ab\0\0\0c", 6));
    const std::string large = large_file_with_runs("large-stack");
    const std::string large_want = report(read_file(large), 100);
    const std::string tool = path("t");
    const std::string cat = path("c");
    for (const auto& copy : {std::make_pair(g_tool, tool), std::make_pair(g_cat, cat)}) {
        testfiles::write_whole(copy.second, read_file(copy.first));
        ASSERT_EQ(chmod(copy.second.c_str(), 0755), 0);
    }
    const auto run_as = [&](const std::string& exe, const std::vector<std::string>& args,
                            Options o) {
        o.program = exe;
        return run(args, o);
    };
    for (const auto& c :
         {std::make_pair(small, std::string("1")), std::make_pair(large, std::string("100"))}) {
        // cat gets as many arguments as the tool, each as long: a copy of
        // the file under a name of the same length, and a file named as the
        // threshold in the folder where both start (an argument more is a
        // pointer more on the stack).
        std::string cat_file = c.first;
        cat_file.back() = cat_file.back() == 'x' ? 'y' : 'x';
        testfiles::write_whole(cat_file, read_file(c.first));
        testfiles::write_whole(path(c.second), "");
        const std::string want =
            c.first == small ? "Found 3 (0x3) bytes of free space at 2.\n" : large_want;
        Options o;
        o.stack_kib = 16;
        o.cpus = 3;
        o.fixed_stack = true;
        o.cwd = g_dir;
        Result r = run_as(cat, {cat_file, c.second}, o);
        if (r.status == 125) GTEST_SKIP() << "stack randomisation cannot be turned off here";
        if (r.status != 0) GTEST_SKIP() << "not even cat starts under 16 KiB here";
        size_t starts = 0;  // the largest padding cat starts with
        size_t fails = 16 << 10;
        Options huge = o;
        huge.env_pad = fails;
        if (run_as(cat, {cat_file, c.second}, huge).status == 0)
            GTEST_SKIP() << "cat starts with 16 KiB of environment";
        while (fails - starts > 1) {
            Options p = o;
            p.env_pad = (starts + fails) / 2;
            (run_as(cat, {cat_file, c.second}, p).status == 0 ? starts : fails) = p.env_pad;
        }
        o.env_pad = starts;
        r = run_as(tool, {c.first, c.second}, o);
        EXPECT_EQ(r.signal, 0) << c.first << ": with " << starts << " bytes more environment";
        EXPECT_EQ(r.status, 0) << c.first << ": " << r.err;
        EXPECT_TRUE(same_report(r.out, want)) << c.first;
        for (const long kib : {24L, 64L}) {
            Options roomy;
            roomy.stack_kib = kib;
            roomy.cpus = 3;
            r = run({c.first, c.second}, roomy);
            EXPECT_EQ(r.status, 0) << kib << " KiB: " << r.err;
            EXPECT_TRUE(same_report(r.out, want)) << kib << " KiB";
        }
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // CTest asks before TOOL is known
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TOOL [EMULATOR...]\n", argv[0]);
        return 2;
    }
    char* tool = realpath(argv[1], nullptr);  // tests may start it elsewhere
    if (tool == nullptr) {
        std::fprintf(stderr, "cli_test: no tool at %s\n", argv[1]);
        return 2;
    }
    g_tool = tool;
    std::free(tool);
    for (int i = 2; i < argc; ++i) g_emulator.push_back(argv[i]);
    g_windows = g_tool.size() > 4 && g_tool.compare(g_tool.size() - 4, 4, ".exe") == 0;
    char tmpl[] = "/tmp/zeroruns-cli-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    g_dir = tmpl;
    signal(SIGPIPE, SIG_IGN);
    const int rc = RUN_ALL_TESTS();
    if (std::system(("rm -rf " + g_dir).c_str()) != 0)
        std::fprintf(stderr, "cli_test: cannot remove %s\n", g_dir.c_str());
    return rc;
}
