// The pages' frame, stylesheet and pieces (markup.hpp).
#include "server/points/markup.hpp"

#include <algorithm>

#include "server/appservice/pages.hpp"

namespace tvs::points {

namespace {

// Turns plain values into the HTML of the reward-point pages, with no state beyond the stylesheet
// constant. The small pieces (card, buttonLink, postButton, progressBar, notice) return HTML
// strings, which a caller joins into PageView's body, and renderPage puts the frame around them.
// An address passes two layers: query percent-escapes its names and values, then the piece that
// prints it HTML-escapes the whole. Markup parameters (a card's inner, a bar's status, a page's
// body and userLine) go in unescaped, so their caller must have escaped any text inside.
constexpr const char* kStyle = R"(
:root{color-scheme:light dark;--fg:#1b2233;--muted:#5d667a;--bg:#eef1f8;--card:#fff;
--line:#dfe4ef;--accent:#ff7a59;--accent2:#e85d3c;--blue:#3355d1;--ok:#1f9d63;--warn:#c0392b;
--head1:#1f2740;--head2:#3355d1;--track:#e5e9f3}
@media (prefers-color-scheme:dark){:root{--fg:#e7eaf2;--muted:#a4acbf;--bg:#0f1219;
--card:#1a1f2b;--line:#2a3142;--blue:#93a6ff;--head1:#141a2c;--head2:#2b3f9e;--track:#2a3142}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:16px/1.6 system-ui,-apple-system,
"Hiragino Sans","Hiragino Kaku Gothic ProN","Noto Sans JP","IPAGothic",Meiryo,sans-serif;
overflow-wrap:anywhere}
header{background:linear-gradient(135deg,var(--head1),var(--head2));color:#fff;
padding:18px 18px 30px}
.wrap{max-width:560px;margin:0 auto}
.brand{font-size:11px;font-weight:700;letter-spacing:.2em;opacity:.8}
h1{margin:4px 0 0;font-size:23px;line-height:1.3}
.user{margin-top:10px;display:flex;flex-wrap:wrap;gap:6px;font-size:13px}
.pill{background:rgba(255,255,255,.16);border:1px solid rgba(255,255,255,.3);
border-radius:999px;padding:2px 11px}
main{max-width:560px;margin:-16px auto 24px;padding:0 12px}
.card{background:var(--card);border:1px solid var(--line);border-radius:16px;
padding:16px 18px;margin:12px 0;box-shadow:0 1px 3px rgba(20,30,60,.06)}
h2{font-size:17px;margin:0 0 6px;line-height:1.4}
p{margin:6px 0}
.muted{color:var(--muted);font-size:14px}
.big{font-size:40px;font-weight:800;line-height:1.1;margin:4px 0}
.big small{font-size:16px;font-weight:600;margin-left:4px}
.row{display:flex;justify-content:space-between;align-items:center;gap:10px}
.reward{font-weight:700;color:var(--accent2);white-space:nowrap}
.badge{display:inline-block;font-size:12px;font-weight:700;border-radius:999px;padding:1px 10px;
background:var(--track);color:var(--muted)}
.badge.done{background:var(--ok);color:#fff}
.bar{height:12px;border-radius:999px;background:var(--track);overflow:hidden;margin:10px 0 4px}
.bar i{display:block;height:100%;border-radius:999px;
background:linear-gradient(90deg,var(--accent),var(--accent2))}
.count{font-size:13px;color:var(--muted)}
form{margin:0}
.btn{display:block;width:100%;min-height:52px;margin:12px 0 2px;padding:13px 16px;
border-radius:14px;border:0;font:inherit;font-size:17px;font-weight:700;text-align:center;
text-decoration:none;cursor:pointer}
.btn.primary{background:linear-gradient(135deg,var(--accent),var(--accent2));color:#fff}
.btn.secondary{background:transparent;color:var(--blue);border:2px solid var(--blue)}
.btn.quiet{background:var(--track);color:var(--fg)}
.btn.off{background:var(--track);color:var(--muted);cursor:default}
.notice{border-radius:14px;padding:12px 16px;margin:12px 0;font-weight:600}
.notice.ok{background:rgba(31,157,99,.12);color:var(--ok);border:1px solid rgba(31,157,99,.35)}
.notice.warn{background:rgba(192,57,43,.1);color:var(--warn);border:1px solid rgba(192,57,43,.3)}
ul{margin:6px 0;padding-left:1.2em}
li{margin:4px 0}
label{display:block;font-weight:600;margin:8px 0 4px}
input[type=text]{width:100%;font:inherit;font-size:17px;padding:12px 14px;border-radius:12px;
border:1px solid var(--line);background:var(--bg);color:var(--fg)}
footer{text-align:center;color:var(--muted);font-size:12px;padding:0 16px 28px}
)";

// Compares ranges by hand, so the locale has no say. UTF-8 bytes from 0x80 up match none of them
// and get escaped.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string esc(std::string_view text) {
  return app::escapeHtml(text);
}

// Works byte by byte, so a multi-byte character becomes several escapes: "a b" gives "a%20b", and
// "コ" (E3 82 B3) gives "%E3%82%B3".
std::string pct(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, byte 0xE3 would be negative, and the shift below would index before
    // the table.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first: for 0xE3, c >> 4 is 14 ('E') and c & 15 is 3 ('3').
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Keeps the order of the arguments, and an empty list gives "". The views may point at temporaries
// such as num(...), since they live until the calling expression ends and the result is a string
// of its own.
std::string query(std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  std::string out;
  for (const auto& [name, value] : args) {
    // A pair adds at least "=", so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += pct(name) + "=" + pct(value);
  }
  return out;
}

// Escapes title and goTo itself but inserts userLine and body as they are.
std::string renderPage(const PageView& page) {
  std::string html =
      "<!doctype html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<meta name=\"referrer\" content=\"same-origin\">";
  // Zero seconds: the browser leaves as soon as it reads the page. An "&" in the address is
  // written as "&amp;" in the attribute, and the browser turns it back.
  if (!page.goTo.empty())
    html += "<meta http-equiv=\"refresh\" content=\"0;url=" + esc(page.goTo) + "\">";
  html += "<title>" + esc(page.title) + " | TALVORINE ポイント</title><style>" + kStyle +
          "</style></head><body><header><div class=\"wrap\"><div class=\"brand\">TALVORINE "
          "POINTS</div><h1>" +
          esc(page.title) + "</h1>";
  if (!page.userLine.empty()) html += "<div class=\"user\">" + page.userLine + "</div>";
  html += "</div></header><main>" + page.body +
          "</main><footer>TALVORINE ポイント</footer></body></html>\n";
  return html;
}

// An empty heading leaves out the h2 altogether. The heading and cls are escaped here, inner is
// not.
std::string card(std::string_view heading, std::string_view inner, std::string_view cls) {
  std::string out = "<section class=\"card";
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) wrongly on "x" + string.
  if (!cls.empty()) {
    out += ' ';
    out += esc(cls);
  }
  out += "\">";
  if (!heading.empty()) {
    out += "<h2>";
    out += esc(heading);
    out += "</h2>";
  }
  out += inner;
  out += "</section>";
  return out;
}

// Only HTML-escapes href, so its query values must already have gone through pct or query.
std::string buttonLink(std::string_view href, std::string_view label, std::string_view cls) {
  return "<a class=\"btn " + esc(cls) + "\" href=\"" + esc(href) + "\">" + esc(label) + "</a>";
}

// The field values are given plain, because the browser encodes them when it submits. A posted
// form keeps the query of its action, which is how AppSecret (and a Token in the address) reaches
// PointsService::handle again.
std::string postButton(std::string_view action,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> fields,
                       std::string_view label, std::string_view cls) {
  std::string out = "<form method=\"post\" action=\"" + esc(action) + "\">";
  for (const auto& [name, value] : fields)
    out += "<input type=\"hidden\" name=\"" + esc(name) + "\" value=\"" + esc(value) + "\">";
  out +=
      "<button class=\"btn " + esc(cls) + "\" type=\"submit\">" + esc(label) + "</button></form>";
  return out;
}

std::string progressBar(std::int64_t count, std::int64_t target, std::string_view status) {
  // A target below 1 counts as 1, which keeps the division below from dividing by zero.
  const std::int64_t t = std::max<std::int64_t>(target, 1);
  // Whole percent, rounded down: 2 of 3 gives 66. A count past the target, 5 of 3, gives 166 and
  // is held at 100 so the bar stays in its track, while the text still reads "5 / 3".
  const std::int64_t percent = std::clamp<std::int64_t>(count * 100 / t, 0, 100);
  return "<div class=\"bar\" role=\"progressbar\" aria-valuemin=\"0\" aria-valuemax=\"" +
         std::to_string(t) + "\" aria-valuenow=\"" + std::to_string(count) +
         "\"><i style=\"width:" + std::to_string(percent) +
         "%\"></i></div><div class=\"row\"><span>" + std::string(status) +
         "</span><span class=\"count\">" + std::to_string(count) + " / " + std::to_string(t) +
         "</span></div>";
}

// Takes plain text; passing it through esc first would show the entities to the player.
std::string notice(std::string_view text, std::string_view kind) {
  return "<div class=\"notice " + esc(kind) + "\">" + esc(text) + "</div>";
}

}  // namespace tvs::points
