// Serving an example page over loopback until Ctrl-C: `quorlane-cli serve` and convert --show-page.
#pragma once

#include <functional>
#include <string>

namespace quorlane::cli {

// Serves the page's folder (and Data/ruffle/ under "ruffle/"), prints the page's URL as a line
// of its own, hands it to opened (when set) and returns 0 at SIGINT or SIGTERM; 1 when the page
// is not a file or the port cannot be bound.
int ServePage(const std::string& page, int port, const std::function<void(const std::string& url)>& opened);

// Opens a URL in the user's browser: xdg-open, or the program named by QUORLANE_OPENER.
void OpenInBrowser(const std::string& url);

}  // namespace quorlane::cli
