// A stand-in host for the installer's own tests: put in the bin folder as
// murmelo.exe, it writes a line naming its arguments on standard output and
// one on standard error, and ends with the status that
// MURMELO_STANDIN_STATUS names (0 without it). It lets the installer's flow
// (repair, uninstall entry, message boxes) be tested apart from setup.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::string line = "setup stand-in:";
    for (int index = 1; index < argc; ++index) {
        char buffer[1024];
        int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[index], -1, buffer, sizeof buffer, nullptr, nullptr);
        line += " ";
        line += size > 0 ? std::string(buffer) : std::string("?");
    }
    line += "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    const char* errorLine = "setup stand-in: standard error\n";
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), errorLine, static_cast<DWORD>(std::strlen(errorLine)), &written,
                nullptr);
    // Standard input must be the null device: nothing to read, at once.
    char byte;
    DWORD got = 0;
    BOOL read = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
    std::string input = std::string("setup stand-in: input ") + (read && got == 0 ? "empty" : "not empty") + "\n";
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    const char* status = std::getenv("MURMELO_STANDIN_STATUS");
    return status ? std::atoi(status) : 0;
}
