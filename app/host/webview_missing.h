// Telling the user that the WebKitGTK runtime is missing, before any window
// of the program exists.
#pragma once

#include <string>

namespace kavelo::host {

// Writes message to standard error and, when a display can be opened, shows
// it in a modal warning dialog titled "Kavelo" until the user closes it.
void TellWebViewMissing(const std::string& message);

}  // namespace kavelo::host
