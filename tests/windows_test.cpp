// The Windows exe as only Windows can run it: on a console, read back from
// the screen, and with files and devices that only Windows has; and the
// version resource that its Properties show.
//
//     windows_test TOOL.exe
//
// A console is made with a pseudo console: this program starts itself inside
// one, runs the tool there with the console as its standard output, and reads
// what the screen then shows, character by character, as UTF-16. Names beyond
// the Basic Multilingual Plane show correctly only that way.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two calls: the first, with no buffer, only returns how many UTF-16 units are needed, and the
// second fills a string of that size. As the length is passed explicitly, zeros inside the text
// survive and no terminator is counted. Empty input gives an empty string.
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string utf8(const std::wstring& w) {
    // Sized in two calls as in widen. The last two arguments have to be null: with CP_UTF8 the
    // call fails if a default character is asked for.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

// Changed only by check. wmain prints both and takes the exit status from the failures.
int g_passed = 0;
int g_failures = 0;

// Counts a mismatch and goes on, so one run reports them all. Only ok decides; got and want are
// just for the message, so a caller may pass a text such as "> 0".
void check(bool ok, const std::wstring& what, const std::wstring& got, const std::wstring& want) {
    if (ok) {
        ++g_passed;
        return;
    }
    ++g_failures;
    std::fprintf(stderr, "FAILED %s:\n  got  [%s]\n  want [%s]\n", utf8(what).c_str(),
                 utf8(got).c_str(), utf8(want).c_str());
}

// A path as Windows names it: wine's Linux paths are on drive Z:.
std::wstring windows_path(std::wstring p) {
    // For example, /home/t.exe becomes Z:\home\t.exe, while a path that starts with a drive letter
    // only has its slashes turned.
    if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

std::wstring temp_dir() {
    wchar_t buf[MAX_PATH + 1];
    // The length returned leaves out the terminator, and the path ends in a backslash, so callers
    // append a file name directly.
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    return std::wstring(buf, n);
}

void write_file(const std::wstring& path, const std::string& data) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE ||
        !WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr))
        std::fwprintf(stderr, L"cannot write %ls\n", path.c_str());
    CloseHandle(h);
}

std::string read_file(const std::wstring& path) {
    // A file that cannot be opened gives the same empty string as an empty one. on_console counts
    // on that to notice that no result was written.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string s;
    char buf[4096];
    DWORD got = 0;
    // At the end of a file ReadFile succeeds with zero bytes, so the count has to be tested as
    // well as the result.
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        s.append(buf, got);
    CloseHandle(h);
    return s;
}

// Runs the tool with the given standard output; its exit status, or -1.
int run_tool(const std::wstring& tool, const std::vector<std::wstring>& args, HANDLE out) {
    // The quotes keep names with spaces, such as "zeroruns runs.bin", in one argument. Nothing is
    // escaped, so an argument must not contain a quote or end in a backslash.
    std::wstring line = L"\"" + tool + L"\"";
    for (const std::wstring& a : args) line += L" \"" + a + L"\"";
    // The child receives the handle only if it is inheritable and CreateProcessW is told to
    // inherit, hence this call and the TRUE below.
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // With STARTF_USESTDHANDLES all three handles are taken from this structure, so input and
    // error are passed on explicitly.
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. With no application name given, the program is the first quoted word.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // If the tool still runs after a minute, the status read below is STILL_ACTIVE (259), which no
    // case expects.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}

// ---------------------------------------------------------------- console
//
// Inside the pseudo console: runs the tool with the console's screen as its
// standard output, then writes its status and the screen's text, row by row
// with trailing blanks cut, as UTF-8 to the result file.
int inside_console(const std::wstring& result, const std::wstring& tool,
                   const std::vector<std::wstring>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    // Leaving here writes no result file, which on_console reports as status -1.
    if (screen == INVALID_HANDLE_VALUE) return 2;
    const int status = run_tool(tool, args, screen);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 2;
    std::wstring text;
    // The cursor's row marks how far the output got, so the unused rows below it are not read.
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring cells(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, &cells[0], static_cast<DWORD>(cells.size()),
                                    COORD{0, row}, &got);
        // A failed read leaves got at 0, which makes the row empty.
        cells.resize(got);
        while (!cells.empty() && cells.back() == L' ') cells.pop_back();
        // Blank rows are dropped, among them the one the cursor stands on after a final newline,
        // so the expected texts hold no empty lines.
        if (!cells.empty()) text += cells + L"\n";
    }
    // The status takes the first line and the screen's text the rest; on_console splits them at
    // the first newline.
    write_file(result, std::to_string(status) + "\n" + utf8(text));
    return 0;
}

// What the screen shows after the tool ran on a console: status and text.
struct Screen {
    // Stays -1 when a step of on_console fails before a result is read. No case expects -1, so
    // such a run fails its check.
    int status = -1;
    std::wstring text;
};

// The pseudo console sends its rendering into this pipe and would block once the pipe is full, so
// the bytes are read and dropped. The loop ends when the last write end is closed and ReadFile
// fails.
DWORD WINAPI drain(LPVOID pipe) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(pipe), buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    return 0;
}

// Starts this program again inside a pseudo console and waits for it. The answer comes back
// through a temporary file, since the pipe carries terminal output and not the plain text of the
// screen.
Screen on_console(const std::wstring& self, const std::wstring& tool,
                  const std::vector<std::wstring>& args) {
    Screen s;
    // The console is given in_read and out_write; in_write and out_read are this side's ends.
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, nullptr, 0) ||
        !CreatePipe(&out_read, &out_write, nullptr, 0))
        return s;
    HPCON console;
    // The screen is 200 columns by 60 rows. A longer line would wrap and be read back as two rows,
    // and with more rows the first ones would scroll away.
    if (FAILED(CreatePseudoConsole(COORD{200, 60}, in_read, out_write, 0, &console))) return s;
    const HANDLE drainer = CreateThread(nullptr, 0, drain, out_read, 0, nullptr);

    SIZE_T size = 0;
    // This call is expected to fail: it only stores the size the list needs. The second call
    // builds the list in that memory, which must outlive CreateProcessW.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_memory(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    // For this attribute the console handle itself is passed as the value, not its address.
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console,
                              nullptr, nullptr);
    STARTUPINFOEXW si{};
    // The size must be that of the extended structure, to go with EXTENDED_STARTUPINFO_PRESENT;
    // otherwise the attribute list is not used.
    si.StartupInfo.cb = sizeof si;
    si.lpAttributeList = list;
    const std::wstring result = temp_dir() + L"zeroruns-screen.txt";
    // Without this, a file left by an earlier run could be taken for the result of a child that
    // wrote none.
    DeleteFileW(result.c_str());
    // The order must match what wmain expects: the switch, the result file, the tool, then the
    // tool's arguments.
    std::wstring line = L"\"" + self + L"\" --inside-console \"" + result + L"\" \"" + tool + L"\"";
    for (const std::wstring& a : args) line += L" \"" + a + L"\"";
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &si.StartupInfo, &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    DeleteProcThreadAttributeList(list);
    // The console is closed while the drainer still reads, because closing may send last output.
    // Closing out_write then drops the last write end, which ends the drainer, and only after that
    // is out_read closed.
    ClosePseudoConsole(console);
    CloseHandle(in_write);
    CloseHandle(out_write);
    WaitForSingleObject(drainer, 10000);
    CloseHandle(drainer);
    CloseHandle(in_read);
    CloseHandle(out_read);
    const std::string got = read_file(result);
    DeleteFileW(result.c_str());
    const size_t nl = got.find('\n');
    if (nl == std::string::npos) return s;
    s.status = std::atoi(got.substr(0, nl).c_str());
    s.text = widen(got.substr(nl + 1));
    return s;
}

// ------------------------------------------------------------ the tables

const std::string kRuns("ab\0\0\0c\x01\0\0\0\0", 11);
// In kRuns the zeros lie at offsets 2 to 4 and 7 to 10, so the runs are 3 bytes at 2 and 4 bytes
// at 7. Lines end in \r\n because this is compared with the raw bytes of an output file, unlike
// the rows read from a screen.
const std::string kRunsReport =
    "Found 3 (0x3) bytes of free space at 2.\r\nFound 4 (0x4) bytes of free space at 7.\r\n";

void console_cases(const std::wstring& self, const std::wstring& tool) {
    const std::wstring dir = temp_dir();
    const std::wstring runs = dir + L"zeroruns runs.bin";
    write_file(runs, kRuns);
    // The first three files are never created: the tool's message repeats the name, which shows
    // how it comes out on the screen. Escapes keep the names independent of the source file's
    // encoding.
    const struct {
        const wchar_t* what;
        std::wstring file;
        int status;
        std::wstring want;
    } cases[] = {
        {L"an ASCII name", dir + L"no such file.bin", 1,
         L"File " + dir + L"no such file.bin could't be opened!\n"},
        {L"a name in the BMP", dir + L"f\u00efl\u00e9 \u20ac\u65e5.bin", 1,
         L"File " + dir + L"f\u00efl\u00e9 \u20ac\u65e5.bin could't be opened!\n"},
        {L"a name beyond the BMP", dir + L"smile \U0001F600.bin", 1,
         L"File " + dir + L"smile \U0001F600.bin could't be opened!\n"},
        {L"report lines", runs, 0,
         L"Found 3 (0x3) bytes of free space at 2.\nFound 4 (0x4) bytes of free space at 7.\n"},
    };
    for (const auto& c : cases) {
        const Screen s = on_console(self, tool, {c.file, L"1"});
        check(s.status == c.status, std::wstring(c.what) + L": status", std::to_wstring(s.status),
              std::to_wstring(c.status));
        check(s.text == c.want, std::wstring(c.what) + L": screen", s.text, c.want);
    }
    DeleteFileW(runs.c_str());
}

// Standard output to a file or to NUL, with inputs that only Windows makes.
void file_cases(const std::wstring& tool) {
    const std::wstring dir = temp_dir();
    const std::wstring held = dir + L"zeroruns held.bin";
    const std::wstring smile = dir + L"smile \U0001F600 runs.bin";
    const std::wstring missing = dir + L"smile \U0001F600 missing.bin";
    write_file(held, kRuns);
    write_file(smile, kRuns);
    // Held open by this process with no sharing: nobody else may open it.
    const HANDLE holder =
        CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const struct {
        const wchar_t* what;
        std::wstring file;
        bool to_nul;
        int status;
        std::string want;
    } cases[] = {
        {L"a file held with share mode 0", held, false, 1,
         "File " + utf8(held) + " could't be opened!\r\n"},
        {L"a read error", L"Z:\\proc\\self\\mem", false, 1,
         "File Z:\\proc\\self\\mem couldn't be read!\r\n"},
        {L"a name beyond the BMP", smile, false, 0, kRunsReport},
        {L"a missing name beyond the BMP", missing, false, 1,
         "File " + utf8(missing) + " could't be opened!\r\n"},
        {L"output to NUL", smile, true, 0, ""},
    };
    const std::wstring out_path = dir + L"zeroruns-out.txt";
    for (const auto& c : cases) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // CREATE_ALWAYS empties the output file for each case, so nothing from the case before can
        // be read back.
        const HANDLE out = CreateFileW(c.to_nul ? L"NUL" : out_path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        const int status = run_tool(tool, {c.file, L"1"}, out);
        CloseHandle(out);
        // Nothing can be read back from NUL, so there the status is what the case tests.
        const std::string got = c.to_nul ? "" : read_file(out_path);
        check(status == c.status, std::wstring(c.what) + L": status", std::to_wstring(status),
              std::to_wstring(c.status));
        check(got == c.want, std::wstring(c.what) + L": output", widen(got), widen(c.want));
    }
    // Held until every case has run, and closed before the deletion, which would fail while this
    // handle is open without delete sharing.
    CloseHandle(holder);
    DeleteFileW(held.c_str());
    DeleteFileW(smile.c_str());
    DeleteFileW(out_path.c_str());
}

}  // namespace

// The exe's version resource: the project's version and description, in
// the fixed part and in the strings that Explorer and PowerShell show.
void version_cases(const std::wstring& tool) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
    check(size > 0, L"version resource: present", std::to_wstring(size), L"> 0");
    // Later checks need the resource, so its absence counts as one failure.
    if (size == 0) return;
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(tool.c_str(), 0, size, info.data())) {
        check(false, L"version resource: readable", L"no", L"yes");
        return;
    }
    // VerQueryValueW returns pointers into info, not copies, so info must stay alive and unchanged
    // while fixed and value are in use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    const bool has_fixed =
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed;
    const std::wstring want_version = widen(ZERORUNS_VERSION);
    if (has_fixed) {
        // The high word is the first number and the low word the second: 0x00010002 reads as 1.2.
        // The lower half of the version, dwFileVersionLS, is not compared.
        const std::wstring got = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwFileVersionMS));
        check(got == want_version, L"version resource: file version", got, want_version);
    } else {
        check(false, L"version resource: fixed part", L"none", L"VS_FIXEDFILEINFO");
    }
    const struct {
        const wchar_t* name;
        std::wstring want;
    } strings[] = {{L"FileVersion", want_version},
                   {L"ProductVersion", want_version},
                   {L"FileDescription", widen(ZERORUNS_DESCRIPTION)},
                   {L"OriginalFilename", L"zeroruns.exe"}};
    for (const auto& s : strings) {
        wchar_t* value = nullptr;
        // The block is named by language and code page in hexadecimal: 0409 is US English and 04B0
        // is 1200, Unicode. The resource must use the same pair for its strings to be found.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        const bool found =
            VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) &&
            value != nullptr;
        const std::wstring got = found ? std::wstring(value) : L"(none)";
        check(got == s.want, std::wstring(L"version resource: ") + s.name, got, s.want);
    }
}

int wmain(int argc, wchar_t** argv) {
    // Tested first, since the same exe plays both parts. With exactly four arguments the vector is
    // empty and the tool runs without any.
    if (argc >= 4 && std::wcscmp(argv[1], L"--inside-console") == 0)
        return inside_console(argv[2], argv[3], std::vector<std::wstring>(argv + 4, argv + argc));
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: windows_test TOOL.exe\n");
        return 2;
    }
    wchar_t self[MAX_PATH];
    // on_console needs this path to start the same program again.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring tool = windows_path(argv[1]);
    console_cases(self, tool);
    file_cases(tool);
    version_cases(tool);
    std::printf("%d passed, %d failed\n", g_passed, g_failures);
    return g_failures == 0 ? 0 : 1;
}
