#pragma once

// The small system calls that each platform's file provides for the code
// both platforms share (platform_shared.cpp). Only the platform folder uses
// these; everything else goes through platform.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace murmelo::platform::system {

// The system's own words for an error number outside the numbering of
// <cerrno> (a Windows error code); nothing for a number <cerrno> names.
std::optional<std::string> ownErrorText(int error);

// Eight bytes from the system's random generator; nothing when it gave none.
std::optional<std::uint64_t> randomBytes();

// This process's number.
std::uint64_t processId();

// A private, writable block of at least size bytes whose pages are all
// committed: its address and the length to give back; a null address when
// the system has no memory to give.
std::pair<char*, std::size_t> commitMemory(std::size_t size);
void releaseMemory(char* data, std::size_t length);

}  // namespace murmelo::platform::system
