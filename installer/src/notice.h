#pragma once

// The installer's message box: the outcome shown once more outside the
// console, for a user who started the installer from a file manager.

#include <string_view>

namespace murmelo::installer {

enum class Icon { Error, Information };

inline constexpr std::string_view installerTitle = "Rozuvaz for Veroka · Whisper Setup";

// Shows the text in a box titled with the installer's title and returns when
// the user closes it: the system's own box on Windows, zenity's elsewhere.
// Without a graphical session or without zenity nothing is shown: the
// console lines stand alone.
void notice(std::string_view text, Icon icon);

}  // namespace murmelo::installer
