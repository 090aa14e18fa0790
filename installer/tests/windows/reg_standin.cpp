// A stand-in for reg.exe in a test prefix, put in its place while Wine's own
// reg.exe waits beside it as reg-wine.exe. It passes every call on to Wine's
// reg.exe and hands back its exit status. Two settings of the environment
// change that, for the tests that ask:
//   MURMELO_REG_LOG    a file to which each call's arguments are appended,
//                      one call a line, the arguments separated by tabs
//                      (UTF-8), so that a test sees the order of the writes
//   MURMELO_REG_FAIL   a value name: a call that names it fails as reg.exe
//                      fails, with a "reg: " line and exit status 1
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

void logCall(int argc, wchar_t** argv) {
    std::wstring log = environment(L"MURMELO_REG_LOG");
    if (log.empty()) return;
    std::string line;
    for (int index = 1; index < argc; ++index) {
        if (index > 1) line += '\t';
        line += utf8(argv[index]);
    }
    line += '\n';
    HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    logCall(argc, argv);
    std::wstring refused = environment(L"MURMELO_REG_FAIL");
    for (int index = 1; index < argc && !refused.empty(); ++index) {
        if (refused == argv[index]) {
            const char text[] = "reg: the stand-in refuses to write this value\r\n";
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr);
            return 1;
        }
    }
    // The same command line with Wine's reg.exe as the program.
    std::wstring line = ::GetCommandLineW();
    std::size_t rest = 0;
    if (!line.empty() && line[0] == L'"') {
        rest = line.find(L'"', 1);
        rest = rest == std::wstring::npos ? line.size() : rest + 1;
    } else {
        rest = line.find_first_of(L" \t");
        if (rest == std::wstring::npos) rest = line.size();
    }
    wchar_t folder[MAX_PATH];
    UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    std::wstring real = std::wstring(folder, length) + L"\\reg-wine.exe";
    std::wstring forwarded = L"\"" + real + L"\"" + line.substr(rest);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle && handle != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Wine's reg.exe now and then fails a write that succeeds when repeated;
    // the tests are about the value refused above, not about Wine, so a
    // forwarded call that fails is made once more before its status counts.
    DWORD status = 1;
    for (int attempt = 0; attempt < 2 && status != 0; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        PROCESS_INFORMATION started{};
        std::wstring arguments = forwarded;
        if (!::CreateProcessW(real.c_str(), arguments.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &started))
            continue;
        ::CloseHandle(started.hThread);
        ::WaitForSingleObject(started.hProcess, INFINITE);
        status = 1;
        ::GetExitCodeProcess(started.hProcess, &status);
        ::CloseHandle(started.hProcess);
    }
    return static_cast<int>(status);
}
