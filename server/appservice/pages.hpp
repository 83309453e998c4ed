#pragma once
// The app service's web pages: the privacy policy in English and in Japanese
// and the maker's app list. Self-contained HTML with inline CSS (no scripts,
// no outside resources), UTF-8, laid out for a phone first.
#include <string>
#include <string_view>

namespace tvs::app {

struct Pages {
  std::string privacyEn, privacyJp, appList;
};

// Text and attribute values with & < > " ' escaped (the reward-point pages use it too).
std::string escapeHtml(std::string_view s);

// The pages with `contactAddress` (an address checkMailAddress accepts) as the
// address to write to.
Pages makePages(std::string_view contactAddress);

}  // namespace tvs::app
