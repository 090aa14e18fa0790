#include "platform/command_line.h"

namespace murmelo::platform {

namespace {

void appendQuoted(std::string& line, const std::string& element) {
    if (!element.empty() && element.find_first_of(" \t\"") == std::string::npos) {
        line += element;
        return;
    }
    // Backslashes are literal except in front of a double quote, where each
    // pair stands for one; so a run of them is doubled where a quote, written
    // or closing, follows it.
    line += '"';
    std::size_t backslashes = 0;
    for (char c : element) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& elements) {
    std::string line;
    for (const auto& element : elements) {
        if (&element != &elements.front()) line += ' ';
        appendQuoted(line, element);
    }
    return line;
}

}  // namespace murmelo::platform
