#include "notice.h"

#include <string>

#include "core/context.h"
#include "core/process.h"
#include "platform/platform.h"

namespace murmelo::installer {

namespace {

constexpr const char* zenity = "/usr/bin/zenity";

}  // namespace

void notice(std::string_view text, Icon icon) {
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
