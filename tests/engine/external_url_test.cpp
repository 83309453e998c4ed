// The addresses the app may hand to the system: web and mail links only,
// with what they carry made safe to pass on.
#include <gtest/gtest.h>

#include <string>

#include "engine/platform/external_url.hpp"

namespace tv {
namespace {

// Runs checkExternalUrl over two tables: addresses that pass, with the exact text that comes back,
// and addresses that are refused, with the start of the reason. The function returns the cleaned
// address, or nothing with the reason written to its second argument.
TEST(DeviceExternalUrl, OpensWebAndMailAddressesOnly) {
  // The scheme comes back in lower case, a space becomes %20, a newline %0A, and each byte of a
  // UTF-8 character is escaped by itself. Separators such as ? and & stay as they are.
  const std::pair<const char*, const char*> accepted[] = {
      {"https://apps.example.com/appli/privacy/jp/", "https://apps.example.com/appli/privacy/jp/"},
      {"HTTP://example.com", "http://example.com"},
      {"https://example.com?q=1", "https://example.com?q=1"},
      {"https://play.example.com/store/apps/details?id=com.talvorine.game",
       "https://play.example.com/store/apps/details?id=com.talvorine.game"},
      {"mailto:help@example.com?subject=TALVORINE&body=ID: 42\nVersion 1.0",
       "mailto:help@example.com?subject=TALVORINE&body=ID:%2042%0AVersion%201.0"},
      {"https://example.com/\xe3\x81\x82", "https://example.com/%E3%81%82"},
  };
  for (const auto& [url, opened] : accepted) {
    std::string error;
    auto checked = checkExternalUrl(url, error);
    ASSERT_TRUE(checked) << url << ": " << error;
    EXPECT_EQ(*checked, opened);
  }
  // The first member is a std::string because the last row is built at run time: 20 characters
  // plus 9000.
  const std::pair<std::string, const char*> refused[] = {
      {"", "no address to open"},
      {"file:///etc/passwd", "only https:, http: and mailto: addresses are opened"},
      {"javascript:alert(1)", "only https:, http: and mailto: addresses are opened"},
      {"intent://scan/#Intent;end", "only https:, http: and mailto: addresses are opened"},
      {"/home/user/page.html", "only https:, http: and mailto: addresses are opened"},
      {"-e https://x", "only https:, http: and mailto: addresses are opened"},
      {"https://", "not a web address (no host)"},
      {"https:example.com", "not a web address (no host)"},
      {"https:///path", "not a web address (no host)"},
      {"mailto:", "mail link without an address"},
      {"https://example.com/" + std::string(9000, 'a'), "address too long to open"},
  };
  for (const auto& [url, error] : refused) {
    std::string why;
    EXPECT_FALSE(checkExternalUrl(url, why)) << url;
    EXPECT_EQ(why.rfind(error, 0), 0u) << url << ": " << why;
  }
}

}  // namespace
}  // namespace tv
