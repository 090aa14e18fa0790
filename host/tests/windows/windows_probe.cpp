// A Windows test program that reports what it sees of its own start, for the
// tests of the Windows platform layer. Copied under other names (ffmpeg.exe,
// reg.exe, python.exe) it shows how the host starts those programs.
//   args ...        its arguments as CommandLineToArgvW splits its command
//                   line, each followed by a NUL byte, on standard output
//   self            "priority=<class in hex> console=<0|1> hidden=<0|1>"
//   hang, -m ...    writes "started" on standard error, then waits for ever
//   spawn-hang      starts itself with "hang", prints that child's process id
//                   and waits for ever
//   alive <pid>     exit code 0 when that process still runs, 1 when not
//   acl <path>      the access rules (DACL) of a file or folder in SDDL
//   exit <n> ...    writes "out" and "err" on its streams and exits with n
//   -I <script>     a stand-in interpreter: copies standard input to standard
//                   output, names the script on standard error, and exits
//                   with the number that the script's text holds
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void put(HANDLE stream, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

HANDLE out() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE err() { return GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

int wmain(int, wchar_t**) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv || count < 2) return 2;
    std::wstring mode = argv[1];
    if (mode == L"args") {
        std::string report;
        for (int i = 2; i < count; ++i) report += utf8(argv[i]) + '\0';
        put(out(), report);
        return 0;
    }
    if (mode == L"self") {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE;
        char line[96];
        std::snprintf(line, sizeof line, "priority=%lx console=%d hidden=%d\n", GetPriorityClass(GetCurrentProcess()),
                      GetConsoleWindow() != nullptr ? 1 : 0, hidden ? 1 : 0);
        put(out(), line);
        return 0;
    }
    // "-m" begins the recogniser's arguments: a recogniser that never ends.
    if (mode == L"hang" || mode == L"-m") {
        put(err(), "started\n");
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"spawn-hang") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &started))
            return 3;
        put(out(), std::to_string(started.dwProcessId) + "\n");
        Sleep(INFINITE);
        return 0;
    }
    // Starts a child that hangs holding this one's output and error, writes
    // its process number and ends at once.
    if (mode == L"spawn-exit") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out();
        startup.hStdError = err();
        for (HANDLE handle : {out(), err()}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &started))
            return 3;
        put(out(), std::to_string(started.dwProcessId) + "\n");
        return 0;
    }
    // As Chrome on Windows talks to a host: the program gets a pipe as its
    // input with what this probe read from its own, and this probe's output
    // and error. The pipe is closed after the given seconds, or when the
    // program ends; the program's exit status is this probe's.
    if (mode == L"feed" && count > 3) {
        std::string request;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
            request.append(buffer, got);
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return 3;
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        for (HANDLE handle : {out(), err()}) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = readEnd;
        startup.hStdOutput = out();
        startup.hStdError = err();
        std::wstring line = L"\"" + std::wstring(argv[3]) + L"\"";
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
            return 3;
        CloseHandle(readEnd);
        DWORD written = 0;
        WriteFile(writeEnd, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
        WaitForSingleObject(started.hProcess, static_cast<DWORD>(_wtoi(argv[2]) * 1000));
        CloseHandle(writeEnd);
        WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(started.hProcess, &code);
        return static_cast<int>(code);
    }
    if (mode == L"alive" && count > 2) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(argv[2])));
        if (!process) return 1;
        bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        return running ? 0 : 1;
    }
    if (mode == L"acl" && count > 2) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        PACL acl = nullptr;
        if (GetNamedSecurityInfoW(argv[2], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &descriptor) != ERROR_SUCCESS)
            return 4;
        wchar_t* text = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                  DACL_SECURITY_INFORMATION, &text, nullptr))
            return 5;
        put(out(), utf8(text) + "\n");
        LocalFree(text);
        LocalFree(descriptor);
        return 0;
    }
    if (mode == L"exit" && count > 2) {
        put(out(), "out\n");
        put(err(), "err\n");
        return _wtoi(argv[2]);
    }
    if (mode == L"-I" && count > 2) {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
            put(out(), std::string(buffer, got));
        put(err(), "assessor " + utf8(argv[2]) + "\n");
        HANDLE script = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (script == INVALID_HANDLE_VALUE) return 9;
        char text[32] = {};
        ReadFile(script, text, sizeof text - 1, &got, nullptr);
        CloseHandle(script);
        return std::atoi(text);
    }
    return 2;
}
