#pragma once
// The reward-point pages' markup: escaping (every value put into a page is
// HTML-escaped, every value put into an address percent-escaped), the page
// frame with its one inline stylesheet (a phone-sized layout: header, cards,
// large buttons; light and dark), and the small pieces the pages are built of.
// No scripts: pages talk to the game by navigating to talvorine:// addresses,
// by a link the player taps or at once (a meta refresh).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tvs::points {

// Text and attribute values: & < > " ' escaped.
std::string esc(std::string_view text);
// One component of a query: everything but A-Z a-z 0-9 - . _ ~ as %XX.
std::string pct(std::string_view text);
// "name=value&..." with both sides percent-escaped.
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> args);

struct PageView {
  std::string title;     // shown in the header; also the document's title
  std::string userLine;  // HTML under the title (the player's name and points), or ""
  std::string body;      // the cards, HTML
  std::string goTo;      // an address the page goes to at once (a talvorine:// one), or ""
};
std::string renderPage(const PageView& page);

// A card with an optional heading; `inner` is HTML.
std::string card(std::string_view heading, std::string_view inner, std::string_view cls = "");
// A button-looking link; `href` is an address already escaped for a query.
std::string buttonLink(std::string_view href, std::string_view label,
                       std::string_view cls = "primary");
// A form posting `fields` (name, value; escaped here) to `action` with one button.
std::string postButton(std::string_view action,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> fields,
                       std::string_view label, std::string_view cls = "primary");
// A progress bar, under it `status` (HTML) and "count / target".
std::string progressBar(std::int64_t count, std::int64_t target, std::string_view status);
// A short notice above the cards ("ok", "warn").
std::string notice(std::string_view text, std::string_view kind = "ok");

}  // namespace tvs::points
