// Starts a program with a changed environment and hands back its exit
// status: the way the tests give the installer a LOCALAPPDATA of their own,
// or none, since Wine sets that variable itself in every process it starts.
//   env_run.exe [-u NAME | NAME=VALUE]... -- PROGRAM [ARGUMENT]...
// The program gets this process's standard handles and waits for nothing.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument for a command line, quoted by the rules that split it again.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring line = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    return line + L"\"";
}

HANDLE inheritable(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int at = 1;
    for (; at < argc; ++at) {
        std::wstring argument = argv[at];
        if (argument == L"--") break;
        if (argument == L"-u" && at + 1 < argc) {
            ::SetEnvironmentVariableW(argv[++at], nullptr);
            continue;
        }
        auto equals = argument.find(L'=');
        if (equals == std::wstring::npos || equals == 0) {
            std::fputs("usage: env_run [-u NAME | NAME=VALUE]... -- PROGRAM [ARGUMENT]...\n", stderr);
            return 2;
        }
        ::SetEnvironmentVariableW(argument.substr(0, equals).c_str(), argument.substr(equals + 1).c_str());
    }
    if (at + 1 >= argc) {
        std::fputs("env_run: no program\n", stderr);
        return 2;
    }
    std::wstring program = argv[at + 1];
    std::wstring line;
    for (int index = at + 1; index < argc; ++index) {
        if (!line.empty()) line += L' ';
        line += quoted(argv[index]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started)) {
        std::fprintf(stderr, "env_run: cannot start the program (error %lu)\n", ::GetLastError());
        return 2;
    }
    ::CloseHandle(started.hThread);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
