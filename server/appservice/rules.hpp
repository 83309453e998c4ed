#pragma once
// The app service's rules on its data, shared by the endpoints and the admin
// commands: which bundles, platforms, versions, store ids, links and notice
// texts are acceptable, and how the Property and Nortification answers are made
// from the store's rows. No I/O.
//
// A text that goes to the client must never contain "Error": the client reads
// that word anywhere in a body as a failed request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.hpp"

namespace tvs::app {

// Each check answers nullopt when the value is fine, else why it is not.
using Problem = std::optional<std::string>;

// Letters, digits, '.', '_', '-'; 1 to 64 characters. "All" is a bundle only
// where `allowAll`.
Problem checkBundle(std::string_view bundle, bool allowAll);
// "Android" or "iOS"; with `allowAll` also "All".
Problem checkPlatform(std::string_view platform, bool allowAll);
// Dotted decimal: 1 to 4 parts of 1 to 9 digits ("1.4.2").
Problem checkVersion(std::string_view version);
// A store identifier: letters, digits, '.', '_'; 1 to 128 characters.
Problem checkStoreId(std::string_view id);
// An https:// address with a host, printable ASCII without spaces, no user
// part, at most 512 characters.
Problem checkLink(std::string_view link);
// Non-empty after trimming, valid UTF-8, at most 1000 characters, no control
// characters other than line breaks.
Problem checkNoticeText(std::string_view text);
// Two ASCII letters (either case), or "" for none.
Problem checkCountry(std::string_view code);
// A plain mail address: letters, digits, ". _ + -" before the '@', a dotted
// host after it.
Problem checkMailAddress(std::string_view address);

// The Property answer: the "All" row, then this bundle's row when it has a
// switch or a release ("Maintenance", then "<OS>ID" and "<OS>Ver" per release).
std::string propertyBody(const AppBundle& all, const AppBundle& bundle);
// The Nortification answer: "null" without a due notice, else one row of the
// newest due notice (the client shows the last row's text and keeps any earlier
// row's link, so one row keeps text and link together).
std::string notificationBody(const std::vector<Notice>& due);
// The CommonInfo answer: [{"Server":"talvorine","Time":"yyyy-MM-dd HH:mm:ss"}].
std::string commonInfoBody(Time now);

}  // namespace tvs::app
