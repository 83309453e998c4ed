#pragma once
// The share sheet of the desktop: a phone hands a text and a picture to the
// system's sheet; here the text goes to the clipboard and the picture is
// copied into the user's pictures folder. `note` says what happened, for a
// short message on screen.
#include <string>

namespace tv {

class Platform;

// The user's pictures folder: XDG_PICTURES_DIR, else ~/Pictures.
std::string picturesFolder();

bool shareOnDesktop(Platform& platform, const std::string& text, const std::string& imagePath,
                    std::string& note);

}  // namespace tv
