#include "notice.h"

#include <string>

#include "base/context.h"
#include "core/process.h"
#include "platform/platform.h"

namespace murmelo::installer {

namespace {

constexpr const char* zenity = "/usr/bin/zenity";

// The style bits of the system's message box: the icon, and the box brought
// to the front, since the user's eyes are on the console that started it.
constexpr unsigned iconError = 0x10;
constexpr unsigned iconInformation = 0x40;
constexpr unsigned setForeground = 0x10000;

}  // namespace

void notice(std::string_view text, Icon icon) {
    // The plain OK button (style 0); what the box answers changes nothing.
    unsigned style = (icon == Icon::Error ? iconError : iconInformation) | setForeground;
    if (platform::showSystemMessageBox(text, installerTitle, style)) return;
    if (!platform::hasGraphicalSession()) return;
    auto info = platform::fileInfo(zenity);
    if (!info || !info->isRegular) return;
    // The text is shown as it is, not read as markup.
    Command box = command(Context::never(), zenity,
                          {icon == Icon::Error ? "--error" : "--info", "--no-markup",
                           "--title=" + std::string(installerTitle), "--text=" + std::string(text)});
    // What the box answers, or whether it could be shown, changes nothing.
    (void)box.run();
}

}  // namespace murmelo::installer
