// Opens an address with the desktop's opener, `xdg-open`, looked up on PATH and given the address
// as its one argument (an argument vector, never a command line). The opener runs detached: nothing
// waits for it, and it holds none of our descriptors beyond standard output and error; its
// standard input is /dev/null. Fails with "cannot open {url}: {reason}" when it cannot be started.
#pragma once

#include "shell/command_bridge.h"

namespace corvane::desktop {

class DesktopOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override;
};

}  // namespace corvane::desktop
