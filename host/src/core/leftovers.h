#pragma once

// What a host that was killed could not remove, the next one does: the
// private folders of recognitions and assessments and the partial files of
// downloads. An entry counts as left behind only once it is older than the
// longest time its operation may run, so a live one of a concurrent process
// is never touched.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace murmelo {

// Removes, with everything in them, the entries of the folder whose names
// begin with the prefix, that belong to the user and that were last changed
// longer ago than olderThan. Failures are ignored: this only tidies up.
void removeLeftovers(const std::filesystem::path& folder, std::string_view prefix, std::chrono::seconds olderThan);

}  // namespace murmelo
