// The platform layer on Windows: UTF-16 names and console output, the CRT's
// descriptors for files and pipes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zeroruns {
namespace platform {
namespace {

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The one conversion to UTF-16, for file names and console text alike.
std::wstring to_wide(const char* s, size_t n) {
    const int chars = static_cast<int>(n);
    const int wide = MultiByteToWideChar(CP_UTF8, 0, s, chars, nullptr, 0);
    std::wstring w(wide > 0 ? static_cast<size_t>(wide) : 0, L'\0');
    if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, s, chars, &w[0], wide);
    return w;
}

std::string to_utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.pop_back();  // the terminating NUL
    return s;
}

// Text for a console is written whole: only a message can hold anything but
// ASCII, and the report is flushed before each one.
int write_console(HANDLE h, const char* p, size_t n) {
    while (n > 0) {
        const size_t take = n > (1u << 28) ? (1u << 28) : n;
        const std::wstring w = to_wide(p, take);
        DWORD written = 0;
        if (!WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr))
            return EIO;
        p += take;
        n -= take;
    }
    return 0;
}

}  // namespace

// Never as descriptor 0, 1 or 2: with one of those closed, the input would
// take its place and pass for standard output.
int open_input(const char* path) {
    int fd =
        _wopen(to_wide(path, std::char_traits<char>::length(path)).c_str(), _O_RDONLY | _O_BINARY);
    int low[3];
    int n = 0;
    while (fd >= 0 && fd <= 2) {
        low[n++] = fd;
        fd = _dup(fd);
    }
    while (n > 0) _close(low[--n]);
    return fd;
}

void close_input(int fd) { _close(fd); }

int64_t read_next(int fd, void* buf, size_t n, int* error) {
    const int got = _read(fd, buf, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
    if (got < 0) *error = errno != 0 ? errno : EIO;
    return got;
}

int64_t read_at(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    if (ReadFile(os_handle(fd), buf, want, &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    *error = EIO;
    return -1;
}

// The CRT's handle is synchronous, and Windows serializes every read on a
// synchronous handle, even those at explicit offsets (CreateFile's notes on
// FILE_FLAG_OVERLAPPED): several threads would read one at a time. A second
// handle opened for overlapped reads lets them run side by side; each read
// waits for itself on an event of its own.
uintptr_t open_shared(int fd) {
    const HANDLE h =
        ReOpenFile(os_handle(fd), GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_OVERLAPPED);
    return h == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<uintptr_t>(h);
}

int64_t read_at_shared(uintptr_t handle, void* buf, size_t n, uint64_t offset, int* error) {
    const auto h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (at.hEvent == nullptr) {
        *error = ENOMEM;
        return -1;
    }
    const DWORD want = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    DWORD got = 0;
    bool ok = ReadFile(h, buf, want, nullptr, &at) || GetLastError() == ERROR_IO_PENDING;
    ok = ok && GetOverlappedResult(h, &at, &got, TRUE);
    const DWORD failure = ok ? 0 : GetLastError();
    CloseHandle(at.hEvent);
    if (ok) return got;
    if (failure == ERROR_HANDLE_EOF) return 0;
    *error = EIO;
    return -1;
}

void close_shared(uintptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

int write_all(int fd, const char* p, size_t n, bool terminal) {
    if (terminal) return write_console(os_handle(fd), p, n);
    while (n > 0) {
        const int w = _write(fd, p, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
        if (w <= 0) return w < 0 && errno != 0 ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// A console, not a file, pipe or NUL (which _isatty also calls a device).
bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(os_handle(fd), &mode) != 0;
}

bool is_pipe(int fd) { return GetFileType(os_handle(fd)) == FILE_TYPE_PIPE; }
bool is_regular_file(int fd) { return GetFileType(os_handle(fd)) == FILE_TYPE_DISK; }

void widen_pipe(int /*fd*/) {}

void set_binary(int fd) { _setmode(fd, _O_BINARY); }

bool same_regular_file(int a, int b) {
    FILE_ID_INFO ia;
    FILE_ID_INFO ib;
    const HANDLE ha = os_handle(a);
    const HANDLE hb = os_handle(b);
    return GetFileType(ha) == FILE_TYPE_DISK && GetFileType(hb) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(ha, FileIdInfo, &ia, sizeof ia) &&
           GetFileInformationByHandleEx(hb, FileIdInfo, &ib, sizeof ib) &&
           ia.VolumeSerialNumber == ib.VolumeSerialNumber &&
           std::memcmp(&ia.FileId, &ib.FileId, sizeof ia.FileId) == 0;
}

bool positional_file(int fd, uint64_t* size) {
    LARGE_INTEGER s;
    if (GetFileType(os_handle(fd)) != FILE_TYPE_DISK || _lseeki64(fd, 0, SEEK_CUR) != 0 ||
        !GetFileSizeEx(os_handle(fd), &s) || s.QuadPart < 0)
        return false;
    *size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

unsigned cpu_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}

namespace {

DWORD WINAPI thread_main(LPVOID p) {
    const Thread* t = static_cast<const Thread*>(p);
    t->body(t->arg);
    return 0;
}

}  // namespace

bool start_thread(void (*body)(void*), void* arg, Thread* thread) {
    thread->body = body;
    thread->arg = arg;
    const HANDLE h = CreateThread(nullptr, 0, thread_main, thread, 0, nullptr);
    if (h == nullptr) return false;
    thread->handle = reinterpret_cast<uintptr_t>(h);
    return true;
}

void join_thread(Thread thread) {
    const auto h = reinterpret_cast<HANDLE>(thread.handle);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

// Holes are not asked for here: such a file is read like any other.
bool holes_supported(int /*fd*/) { return false; }
Probe next_hole(int, uint64_t, uint64_t*) { return Probe::failed; }
Probe next_data(int, uint64_t, uint64_t*) { return Probe::failed; }

bool file_size(int fd, uint64_t* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(os_handle(fd), &s) || s.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(s.QuadPart);
    return true;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    return args;
}

}  // namespace platform
}  // namespace zeroruns
