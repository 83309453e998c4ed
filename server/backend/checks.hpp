#pragma once
// Shape checks of what a client sends before the store is asked anything: a
// player's credential (the secret header) and a device's UUID. They only say
// whether the text could be one; whether it is the right one is the store's.
#include <string_view>

namespace tvs {

// 22 to 256 characters of base64, base64url or the other URL-safe marks
// ("-_+/=.~"): what a device or the server may have made as a secret.
bool credentialShapeOk(std::string_view c);

// 1 to 64 characters of [A-Za-z0-9_-].
bool uuidShapeOk(std::string_view u);

}  // namespace tvs
