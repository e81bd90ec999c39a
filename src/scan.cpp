// Back-end dispatch, the reading pipeline and the report line.
#include "scan.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backends.h"
#include "kernel.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zeroruns {

// ---------------------------------------------------------------- back ends

namespace {

bool always() { return true; }

#ifdef ZERORUNS_X86_64
bool has_avx2() {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
#endif

const Backend kBackends[] = {
    {"portable", scan_block_portable, always},
#ifdef ZERORUNS_X86_64
    {"sse2", scan_block_sse2, always},
    {"avx2", scan_block_avx2, has_avx2},
#endif
};

}  // namespace

const Backend* backends(size_t* count) {
    *count = sizeof kBackends / sizeof kBackends[0];
    return kBackends;
}

const Backend& best_backend() {
    static const Backend* best = [] {
        const Backend* pick = &kBackends[0];
        for (const Backend& b : kBackends)
            if (b.usable()) pick = &b;  // listed slowest first
        return pick;
    }();
    return *best;
}

// ------------------------------------------------------------------- output

namespace {

#ifdef _WIN32
// Standard output is switched to binary mode at start-up and the platform's
// line end is written here, so that no byte-by-byte text-mode translation
// runs on the report.
constexpr char kNewline[] = "\r\n";

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A console (not a file, pipe or NUL, which _isatty also calls a device).
bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(os_handle(fd), &mode) != 0;
}

// A console takes UTF-16, whatever its code page, so that file names show as
// they are; the text is written whole, since only a message can hold
// anything but ASCII and a console's buffer is flushed before each one.
int write_console(int fd, const char* p, size_t n) {
    const int chars = static_cast<int>(n > (1u << 28) ? (1u << 28) : n);
    const int wide = MultiByteToWideChar(CP_UTF8, 0, p, chars, nullptr, 0);
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, p, chars, &w[0], wide);
    DWORD written = 0;
    if (!WriteConsoleW(os_handle(fd), w.data(), static_cast<DWORD>(wide), &written, nullptr)) {
        errno = EIO;
        return -1;
    }
    return chars;
}

int sys_write(int fd, const char* p, size_t n, bool console) {
    if (console) return write_console(fd, p, n);
    return _write(fd, p, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
#else
constexpr char kNewline[] = "\n";
ssize_t sys_write(int fd, const char* p, size_t n, bool) { return ::write(fd, p, n); }
bool is_terminal(int fd) { return isatty(fd) != 0; }
#endif

// A pipe holds 64 KiB by default, so an output-bound report costs a pair of
// context switches per 64 KiB; a larger pipe made that 3.5 times faster here.
// Failing to grow it is harmless.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint64_t to_memory_order(uint64_t x) { return x; }
#elif defined(_MSC_VER) && !defined(__clang__)
inline uint64_t to_memory_order(uint64_t x) { return _byteswap_uint64(x); }
#else
inline uint64_t to_memory_order(uint64_t x) { return __builtin_bswap64(x); }
#endif

// The 8 lowercase hex digits of h, most significant first, as the 8 bytes
// they take in memory: the nibbles are spread one to a byte and turned into
// digits all at once, with no table and no loop.
inline uint64_t hex8(uint32_t h) {
    uint64_t x = h;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    x = (x | x << 8) & 0x00FF00FF00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;  // byte i holds nibble i
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    x += 0x3030303030303030u + letters * ('a' - '0' - 10);
    return to_memory_order(x);
}

inline void store8(char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The last `keep` bytes of the memory image m, moved to its front.
inline uint64_t last_bytes(uint64_t m, unsigned keep) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return keep == 8 ? m : m << (8 * (8 - keep));
#else
    return keep == 8 ? m : m >> (8 * (8 - keep));
#endif
}

// Writes v in lowercase hex without leading zeros. Stores 8 bytes at a time,
// so up to 16 bytes past p may be scribbled on; the caller's text after the
// number overwrites them.
inline char* put_hex(char* p, uint64_t v) {
    const unsigned bits = v == 0 ? 1 : detail::bit_width64(v);
    const unsigned digits = (bits + 3) / 4;
    const uint64_t lo = hex8(static_cast<uint32_t>(v));
    if (digits <= 8) {
        store8(p, last_bytes(lo, digits));
    } else {
        store8(p, last_bytes(hex8(static_cast<uint32_t>(v >> 32)), digits - 8));
        store8(p + digits - 8, lo);
    }
    return p + digits;
}

// The decimal digits of 0 to 999, each entry padded to 4 bytes with its
// digit count in the last one: most run lengths print with one 4-byte store.
struct SmallDecimals {
    char entry[1000][4];
};

constexpr SmallDecimals make_small_decimals() {
    SmallDecimals t{};
    for (unsigned v = 0; v < 1000; ++v) {
        const unsigned digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
        unsigned rest = v;
        for (unsigned i = digits; i-- > 0; rest /= 10)
            t.entry[v][i] = static_cast<char>('0' + rest % 10);
        t.entry[v][3] = static_cast<char>(digits);
    }
    return t;
}

constexpr SmallDecimals kSmallDecimals = make_small_decimals();

// Writes v in decimal; may scribble on the 4 bytes past p, like put_hex.
inline char* put_decimal(char* p, uint64_t v) {
    if (v >= 1000) return std::to_chars(p, p + 20, v).ptr;
    std::memcpy(p, kSmallDecimals.entry[v], 4);
    return p + kSmallDecimals.entry[v][3];
}

inline char* put_text(char* p, const char* s, size_t n) {
    std::memcpy(p, s, n);
    return p + n;
}

template <size_t N>
char* put_text(char* p, const char (&s)[N]) {
    return put_text(p, s, N - 1);
}

// "Found 18446744073709551615 (0xffffffffffffffff) bytes of free space at
// ffffffffffffffff." plus the line end, plus the slack of put_hex, fits.
constexpr size_t kMaxReportLine = 128;

}  // namespace

Output::Output(int fd)
    : fd_(fd), interactive_(is_terminal(fd)), buf_(static_cast<char*>(std::malloc(kSize))) {
    if (buf_ == nullptr) error_ = ENOMEM;
    if (!interactive_) widen_pipe(fd);
}

Output::~Output() { std::free(buf_); }

bool Output::flush() {
    size_t done = 0;
    while (error_ == 0 && done < used_) {
        const auto w = sys_write(fd_, buf_ + done, used_ - done, interactive_);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            error_ = w < 0 ? errno : EIO;
    }
    used_ = 0;
    return error_ == 0;
}

void Output::write(const char* s, size_t n) {
    while (error_ == 0 && n > 0) {
        if (used_ == kSize) flush();
        const size_t take = n < kSize - used_ ? n : kSize - used_;
        std::memcpy(buf_ + used_, s, take);
        used_ += take;
        s += take;
        n -= take;
    }
}

void Output::write(const char* s) { write(s, std::strlen(s)); }

void Output::newline() { write(kNewline, sizeof kNewline - 1); }

void Output::report(const Run* runs, size_t n) {
    for (size_t i = 0; i < n && error_ == 0; ++i) {
        if (kSize - used_ < kMaxReportLine) flush();
        char* p = buf_ + used_;
        const uint64_t length = runs[i].length;
        if (length < 10) {
            // Short runs are the bulk of output-bound reports; both forms of
            // the length are then the same one digit.
            static constexpr char kShort[] = "Found 0 (0x0) bytes of free space at ";
            put_text(p, kShort);
            p[6] = p[11] = static_cast<char>('0' + length);
            p += sizeof kShort - 1;
        } else {
            p = put_text(p, "Found ");
            p = put_decimal(p, length);
            p = put_text(p, " (0x");
            p = put_hex(p, length);
            p = put_text(p, ") bytes of free space at ");
        }
        p = put_hex(p, runs[i].start);
        p = put_text(p, ".");
        p = put_text(p, kNewline);
        used_ = static_cast<size_t>(p - buf_);
    }
}

// ------------------------------------------------------------------ reading

namespace {

// What one step of reading yields: known zeros (a hole), data, the end of
// the input or a failed read, in that order of precedence for the scanner.
struct Block {
    unsigned char* data = nullptr;
    size_t len = 0;
    uint64_t zeros = 0;  // zero bytes that come before data, not read
    int error = 0;       // errno of a failed read; the block ends the input
    bool end = false;
};

// Sequential reader over a descriptor. Where the system can say where a
// regular file's holes are, it steps over them instead of reading zeros.
class Source {
  public:
    explicit Source(int fd) : fd_(fd) { find_holes(); }

    void next(unsigned char* buf, size_t cap, Block& b) {
        b = Block{};
        b.data = buf;
#ifdef SEEK_HOLE
        if (holes_ && pos_ >= next_hole_ && skip_hole(b)) return;
#endif
        size_t want = cap;
        if (holes_ && next_hole_ - pos_ < want) want = static_cast<size_t>(next_hole_ - pos_);
        for (;;) {
#ifdef _WIN32
            const int got = _read(fd_, buf, static_cast<unsigned>(want));
#else
            const ssize_t got = ::read(fd_, buf, want);
#endif
            if (got > 0) {
                b.len = static_cast<size_t>(got);
                pos_ += b.len;
                return;
            }
            if (got == 0) {
                b.end = true;
                return;
            }
            if (errno != EINTR) {
                b.error = errno != 0 ? errno : EIO;
                return;
            }
        }
    }

  private:
    void find_holes() {
#ifdef SEEK_HOLE
        struct stat st;
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (lseek(fd_, 0, SEEK_CUR) != 0) return;
        const off_t hole = lseek(fd_, 0, SEEK_HOLE);
        if (hole < 0) return;  // not supported here: read everything
        if (lseek(fd_, 0, SEEK_SET) != 0) return;
        next_hole_ = static_cast<uint64_t>(hole);
        holes_ = true;
#endif
    }

#ifdef SEEK_HOLE
    // At a hole: seeks to the data after it and reports the hole's length.
    // False when there is no hole to report; reading then goes on from pos_.
    bool skip_hole(Block& b) {
        const auto pos = static_cast<off_t>(pos_);
        off_t data = lseek(fd_, pos, SEEK_DATA);
        off_t hole = -1;
        if (data >= pos)
            hole = lseek(fd_, data, SEEK_HOLE);
        else if (errno == ENXIO)  // nothing but a hole up to the end
            data = hole = lseek(fd_, 0, SEEK_END);
        if (data < pos || hole < data || lseek(fd_, data, SEEK_SET) != data) {
            // The file changed under us: plain reading from where we stand.
            holes_ = false;
            if (lseek(fd_, pos, SEEK_SET) != pos) b.error = errno != 0 ? errno : EIO;
            return b.error != 0;
        }
        b.zeros = static_cast<uint64_t>(data - pos);
        pos_ = static_cast<uint64_t>(data);
        next_hole_ = static_cast<uint64_t>(hole);
        if (hole == data) holes_ = false;  // at the end; the next read says so
        return b.zeros != 0;
    }
#endif

    int fd_;
    bool holes_ = false;
    uint64_t pos_ = 0;
    uint64_t next_hole_ = 0;
};

// The kernel's copy into the buffer is most of the tool's time. Into a
// page-aligned buffer it runs much faster in 1 MiB reads than in 64 KiB ones
// (here a 1 GiB file took 0.08 s against 0.13 s, cat 0.10 s); at malloc's
// 16-byte offset large reads were slower instead. A 1 MiB input already fills
// the buffer, so the memory used does not depend on the input's size.
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kBufferAlign = 4096;
constexpr size_t kRunBatch = 1024;

// Scans one block; false when writing the report failed.
bool scan_data(const Backend& be, ScanState& st, const Block& b, Output& out) {
    Run runs[kRunBatch];
    skip_zeros(st, b.zeros);
    for (size_t off = 0; off < b.len;) {
        size_t k = 0;
        off += be.scan(st, b.data + off, b.len - off, runs, kRunBatch, &k);
        out.report(runs, k);
    }
    if (out.interactive()) out.flush();
    return !out.failed();
}

}  // namespace

ScanResult scan_free_space(int fd, uint64_t threshold, Output& out) {
    const Backend& be = best_backend();
    ScanState st;
    st.threshold = threshold;
    Source source(fd);
    std::unique_ptr<unsigned char[]> raw(
        new (std::nothrow) unsigned char[kBlockSize + kBufferAlign]);
    if (!raw) return {ScanStatus::read_error, ENOMEM};
    unsigned char* buf =
        raw.get() + (kBufferAlign - reinterpret_cast<uintptr_t>(raw.get()) % kBufferAlign);
    for (;;) {
        Block b;
        source.next(buf, kBlockSize, b);
        if (!scan_data(be, st, b, out)) return {ScanStatus::write_error, out.error()};
        if (b.error != 0) return {ScanStatus::read_error, b.error};
        if (b.end) break;
    }
    Run last;
    if (final_run(st, &last)) out.report(&last, 1);
    if (out.failed()) return {ScanStatus::write_error, out.error()};
    return {ScanStatus::ok, 0};
}

}  // namespace zeroruns
