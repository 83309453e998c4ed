#pragma once
// Draws the web views' page pictures into a screenshot of the game's frame,
// each over the rectangle its view covers.
#include <string>
#include <vector>

#include "engine/webview/process_web_view.hpp"

namespace tv {

// Rewrites the PNG at screenshotFile with each snapshot drawn over its
// frame (scaled to it, cut at the edges). False with a message when a file
// cannot be read or written; a snapshot that cannot be read is skipped.
bool overlaySnapshots(const std::string& screenshotFile,
                      const std::vector<ProcessWebViewHost::Snapshot>& snapshots,
                      std::string& error);

}  // namespace tv
