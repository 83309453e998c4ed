// The privacy policy (English, Japanese) and the app list, written here as HTML.
// "{{MAIL}}" in a text stands for the contact address.
#include "server/appservice/pages.hpp"

namespace tvs::app {

namespace {

// The stylesheet shared by all three pages; page() puts it inline in the head. Colours that differ
// between light and dark are custom properties, so the dark block redefines those and the rules
// below it need no second version. Header text stays white in both schemes, so --head1 and --head2
// must stay dark. The negative top margin of main pulls the first card 18px up into the header's
// 34px bottom padding; shrinking that padding would push the card against the header text. A raw
// string ends at the first closing parenthesis followed by a double quote, so the CSS must not
// contain that pair.
constexpr const char* kStyle = R"(
:root{color-scheme:light dark;--fg:#1d2330;--muted:#5b6475;--bg:#f3f5fa;--card:#fff;
--line:#e2e6ef;--accent:#3355d1;--head1:#1f2740;--head2:#3355d1}
@media (prefers-color-scheme:dark){:root{--fg:#e6e9f0;--muted:#a3abbd;--bg:#10131a;
--card:#1a1e28;--line:#2a3040;--accent:#93a6ff;--head1:#151a2b;--head2:#2b3f9e}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:16px/1.75 system-ui,-apple-system,
"Segoe UI",Roboto,"Hiragino Sans","Hiragino Kaku Gothic ProN","Noto Sans JP","IPAGothic",
Meiryo,sans-serif;overflow-wrap:break-word}
header{background:linear-gradient(135deg,var(--head1),var(--head2));color:#fff;
padding:28px 20px 34px}
.wrap{max-width:720px;margin:0 auto}
.brand{font-size:12px;font-weight:700;letter-spacing:.22em;opacity:.8}
h1{margin:6px 0 4px;font-size:26px;line-height:1.3}
.sub{margin:0;font-size:14px;opacity:.85}
nav{margin-top:12px;font-size:14px}
nav a{color:#fff;border:1px solid rgba(255,255,255,.55);border-radius:999px;padding:3px 12px;
text-decoration:none}
main{max-width:720px;margin:-18px auto 28px;padding:0 12px}
section{background:var(--card);border:1px solid var(--line);border-radius:14px;
padding:16px 20px;margin:12px 0}
h2{font-size:17px;margin:0 0 6px;line-height:1.4}
p{margin:6px 0}
ul{margin:6px 0;padding-left:1.3em}
li{margin:4px 0}
a{color:var(--accent)}
.lead{font-size:15px}
.mail{font-weight:600}
footer{text-align:center;color:var(--muted);font-size:13px;padding:0 16px 32px}
.app{display:flex;gap:14px;align-items:center;margin-bottom:6px}
.app p{margin:2px 0}
.links{list-style:none;padding:0;margin:10px 0 2px;display:flex;flex-wrap:wrap;gap:6px 18px}
.icon{flex:none;width:64px;height:64px;border-radius:16px}
.app h2{margin:0}
.tag{display:inline-block;font-size:12px;border:1px solid var(--line);border-radius:999px;
padding:0 10px;margin:2px 4px 2px 0;color:var(--muted)}
.here{border-color:var(--accent);box-shadow:0 0 0 2px var(--accent) inset}
)";

// A 4 x 4 grid of poles seen from above, with a line of four along its diagonal.
constexpr const char* kIcon =
    R"(<svg class="icon" viewBox="0 0 72 72" role="img" aria-label="TALVORINE">)"
    R"(<rect width="72" height="72" rx="18" fill="#26305a"/><g fill="#c9d3f5">)"
    R"(<circle cx="29" cy="15" r="4"/><circle cx="43" cy="15" r="4"/><circle cx="57" cy="15" r="4"/>)"
    R"(<circle cx="15" cy="29" r="4"/><circle cx="43" cy="29" r="4"/><circle cx="57" cy="29" r="4"/>)"
    R"(<circle cx="15" cy="43" r="4"/><circle cx="29" cy="43" r="4"/><circle cx="57" cy="43" r="4"/>)"
    R"(<circle cx="15" cy="57" r="4"/><circle cx="29" cy="57" r="4"/><circle cx="43" cy="57" r="4"/>)"
    R"(</g><g fill="#ff7a59"><circle cx="15" cy="15" r="6"/><circle cx="29" cy="29" r="6"/>)"
    R"(<circle cx="43" cy="43" r="6"/><circle cx="57" cy="57" r="6"/></g></svg>)";

// The part between the body tags; page() adds the rest and fills in the contact address, which
// appears twice in section 13, as link target and as visible text. The link to the Japanese text
// is relative: from /appli/privacy/en/ it leads to /appli/privacy/jp/, but without the final slash
// it would resolve to /appli/jp/. The date and the periods named here, such as two days for player
// numbers and 30 days for deletion, are plain text that no code checks, so a change in what the
// server keeps needs an edit here and in the Japanese text.
constexpr const char* kPrivacyEnBody = R"(
<header><div class="wrap">
<div class="brand">TALVORINE</div>
<h1>Privacy Policy</h1>
<p class="sub">Last updated: 24 December 2026</p>
<nav><a href="../jp/" hreflang="ja" lang="ja">日本語</a></nav>
</div></header>
<main>
<section>
<p class="lead">TALVORINE is a game of four-in-a-row in three dimensions. This page explains
what the game and our server keep about you, why, for how long, and what you can ask of us.
We keep only what the game needs in order to work.</p>
</section>
<section>
<h2>1. What the game keeps on your device</h2>
<ul>
<li><strong>Your player record:</strong> your player number, the name you choose, your level,
the ball, stage and background designs you own and use, your coins, stones and tickets, the
times you last played and last entered an event, your event scores and any scores still waiting
to be sent, and your settings such as sound.</li>
<li><strong>Your device credential:</strong> a random secret that the game makes once, so that
only this device can change your record on our server.</li>
</ul>
<p>Both are stored enciphered in the game's own storage on your device. Removing the game
removes them.</p>
</section>
<section>
<h2>2. What our server keeps</h2>
<ul>
<li>A copy of your player record, so that events and rankings work: your player number, a
random device identifier made by the game (not a hardware or advertising identifier of your
phone), your name, level, chosen designs, coins, stones, tickets, platform (such as Android)
and last play times.</li>
<li>Your scores in events and in the daily, weekly and monthly rankings.</li>
<li>A salted hash of your device credential, never the credential itself.</li>
</ul>
<p>Rankings and event leaderboards show other players your name, level, ball design, score
and place.</p>
</section>
<section>
<h2>3. Online matches</h2>
<p>When you play online, your opponent's device receives your player number, name, level and
the designs you play with, through our room service. We do not keep the moves of a match.</p>
</section>
<section>
<h2>4. Your country</h2>
<p>When the game starts, it asks our server which country your connection comes from. The
server looks up your internet address in a location database held on the server itself,
answers with a two-letter country code, and keeps neither the address nor the answer. The game
uses the code to choose the room-service region and the features offered in your country. When
the server cannot tell, the game goes by your device's time zone.</p>
</section>
<section>
<h2>5. Usage counts</h2>
<p>At the end of start-up the game tells our server that a visit started, which screen it
showed and that the visit ended. The server only counts these per day and platform. To count
how many different players came on a day it uses your player number, which it deletes after
two days. No device model, location, advertising identifier or other personal data is
sent.</p>
</section>
<section>
<h2>6. Rewarded videos</h2>
<p>The videos that pay rewards are our own promotional clips, played by the game itself. No
third-party advertising network is used, and nothing about you is shared for advertising.</p>
<p>Players in Japan may sign in to our reward-point service inside the game. It keeps the display
name you choose there, your points, each day's mission counts and the items you exchanged; the
game keeps your sign-in token enciphered on your device and forgets it when you sign out.</p>
</section>
<section>
<h2>7. What we do not do</h2>
<p>We do not sell or rent your data, give it to advertisers, or use it to profile you. We never
ask for your real name, contacts, photos or precise location. If you write to us, we use your
mail address and message only to answer you.</p>
</section>
<section>
<h2>8. How long we keep it</h2>
<p>Your record and scores stay on our server while you play. Totals of past ranking periods and
the final standings of past events remain part of those standings. You can ask us at any time
to delete your record; we then delete it and remove you from every ranking within 30 days.</p>
</section>
<section>
<h2>9. Security</h2>
<p>The game talks to our server only over encrypted connections (HTTPS). Your record is
enciphered on your device, and the server keeps only a hash of your credential.</p>
</section>
<section>
<h2>10. Children</h2>
<p>The game is for players of all ages and collects nothing from children beyond what this page
describes. A parent or guardian may ask us to delete a child's record.</p>
</section>
<section>
<h2>11. Your choices</h2>
<p>You can ask us what we keep about you, have it corrected, or have it deleted. Write to us
from the game's contact button, which adds your player identifier, or include it yourself.</p>
</section>
<section>
<h2>12. Changes</h2>
<p>If this policy changes, we will update this page and its date. The game always opens the
current version.</p>
</section>
<section>
<h2>13. Contact</h2>
<p>Questions and requests about your data:
<a class="mail" href="mailto:{{MAIL}}">{{MAIL}}</a></p>
</section>
</main>
<footer>TALVORINE</footer>
)";

// Has the same 13 numbered sections in the same order as the English text, so an edit to one has
// its counterpart under the same number in the other; the date is written out separately in both.
// Its language link is the mirror image, with the same need for a final slash in the page's path.
// Browsers can show a line break inside Japanese text as a space, so wrapping these long lines
// would put gaps into the sentences.
constexpr const char* kPrivacyJpBody = R"(
<header><div class="wrap">
<div class="brand">TALVORINE</div>
<h1>プライバシーポリシー</h1>
<p class="sub">最終更新日：2026年12月24日</p>
<nav><a href="../en/" hreflang="en" lang="en">English</a></nav>
</div></header>
<main>
<section>
<p class="lead">TALVORINE は、立体で遊ぶ四目並べのゲームです。このページでは、ゲームと当社のサーバーがお客様について何を保存するか、その目的と保存期間、そしてお客様がご依頼いただけることをご説明します。保存するのは、ゲームを動かすために必要なものだけです。</p>
</section>
<section>
<h2>1. 端末に保存するもの</h2>
<ul>
<li><strong>プレイヤー記録：</strong>プレイヤー番号、お客様が決めた名前、レベル、持っている・使っているボール・ステージ・背景のデザイン、コイン・ストーン・チケットの数、最後に遊んだ日時と最後にイベントに参加した日時、イベントのスコアと送信待ちのスコア、サウンドなどの設定。</li>
<li><strong>端末の認証情報：</strong>ゲームが一度だけ作るランダムな秘密の値です。サーバー上のお客様の記録をこの端末からだけ変更できるようにするために使います。</li>
</ul>
<p>どちらも端末内のゲーム専用の保存領域に暗号化して保存します。ゲームを削除すると、これらも削除されます。</p>
</section>
<section>
<h2>2. サーバーに保存するもの</h2>
<ul>
<li>イベントとランキングのための、プレイヤー記録の写し：プレイヤー番号、ゲームが作るランダムな端末識別子（端末本体の識別子や広告識別子ではありません）、名前、レベル、選んだデザイン、コイン・ストーン・チケットの数、プラットフォーム（Android など）、最後に遊んだ日時。</li>
<li>イベントと、日・週・月ごとのランキングでのスコア。</li>
<li>端末の認証情報のハッシュ値（ソルト付き）。認証情報そのものは保存しません。</li>
</ul>
<p>ランキングとイベントの順位表では、名前・レベル・ボールのデザイン・スコア・順位がほかのプレイヤーに表示されます。</p>
</section>
<section>
<h2>3. オンライン対戦</h2>
<p>オンラインで対戦すると、当社のルームサービスを通じて、お客様のプレイヤー番号・名前・レベル・対戦で使うデザインが対戦相手の端末に届きます。対戦の手順は保存しません。</p>
</section>
<section>
<h2>4. 国の判定</h2>
<p>ゲームは起動時に、お客様の接続がどの国からのものかを当社のサーバーに問い合わせます。サーバーは、サーバー内にある位置情報データベースでインターネット上のアドレスを調べて2文字の国コードを返し、アドレスも判定結果も保存しません。ゲームはこのコードで、ルームサービスの地域とお住まいの国で使える機能を選びます。判定できないときは、端末のタイムゾーンで判断します。</p>
</section>
<section>
<h2>5. 利用状況の集計</h2>
<p>起動の最後に、ゲームは「利用の開始」「表示した画面」「利用の終了」をサーバーに知らせます。サーバーはこれらを日ごと・プラットフォームごとに数えるだけです。その日に遊んだプレイヤーの人数を数えるためにプレイヤー番号を使い、2日後に削除します。端末の機種、位置、広告識別子などの個人情報は送りません。</p>
</section>
<section>
<h2>6. 報酬付き動画</h2>
<p>報酬がもらえる動画は、ゲーム自身が再生する当社の紹介動画です。外部の広告ネットワークは使っておらず、広告のためにお客様の情報を共有することもありません。</p>
<p>日本のお客様は、ゲーム内で当社のポイントサービスにログインできます。このサービスは、お客様が決めた表示名、ポイント、日ごとのミッションの回数、交換したアイテムを保存します。ログイン用のトークンは端末に暗号化して保存し、ログアウトすると消去します。</p>
</section>
<section>
<h2>7. 当社が行わないこと</h2>
<p>お客様の情報を販売・貸与したり、広告主に渡したり、お客様の分析（プロファイリング）に使ったりすることはありません。本名、連絡先、写真、正確な位置情報をお尋ねすることもありません。お問い合わせいただいた場合、メールアドレスと内容は返信のためにだけ使います。</p>
</section>
<section>
<h2>8. 保存期間</h2>
<p>記録とスコアは、お客様が遊んでいる間サーバーに保存します。終わったランキング期間の合計と、終わったイベントの最終順位は、その順位の一部として残ります。記録の削除はいつでもご依頼いただけます。ご依頼から30日以内に記録を削除し、すべてのランキングから取り除きます。</p>
</section>
<section>
<h2>9. 安全管理</h2>
<p>ゲームとサーバーの通信は、すべて暗号化された接続（HTTPS）で行います。記録は端末内で暗号化し、サーバーには認証情報のハッシュ値だけを保存します。</p>
</section>
<section>
<h2>10. お子さまについて</h2>
<p>このゲームはどなたでも遊べます。お子さまからも、このページに書いたもの以外は集めません。保護者の方は、お子さまの記録の削除をご依頼いただけます。</p>
</section>
<section>
<h2>11. お客様ができること</h2>
<p>当社が保存している内容の確認、訂正、削除をご依頼いただけます。ゲームのお問い合わせボタンからメールをお送りいただくと、プレイヤーの識別子が自動で添えられます。別の方法でご連絡の際は、識別子をお書き添えください。</p>
</section>
<section>
<h2>12. 改定</h2>
<p>このポリシーを改定したときは、このページと日付を更新します。ゲームからは常に最新の版が開きます。</p>
</section>
<section>
<h2>13. お問い合わせ</h2>
<p>お客様の情報に関するご質問・ご依頼：
<a class="mail" href="mailto:{{MAIL}}">{{MAIL}}</a></p>
</section>
</main>
<footer>TALVORINE</footer>
)";

// One page for both languages: the document is marked as English, and the Japanese parts carry
// their own lang attribute, which lets browsers choose Japanese glyphs and screen readers the
// right voice. The privacy links are absolute, so they do not depend on the path this page is
// served under. The 76 lines are those of a 4 x 4 x 4 cube: 48 parallel to an edge, 24 diagonals
// within a layer and 4 through the centre. {{ICON}} is replaced by the SVG above.
constexpr const char* kAppListBody = R"(
<header><div class="wrap">
<div class="brand">TALVORINE</div>
<h1>Our apps <span lang="ja">／ アプリ一覧</span></h1>
<p class="sub">Games we make and look after. <span lang="ja">私たちが作り、運営しているゲームです。</span></p>
</div></header>
<main>
<section class="here">
<div class="app">{{ICON}}<div>
<h2>TALVORINE</h2>
<p><span class="tag">Android</span><span class="tag">iOS</span><span class="tag">Board game</span><span class="tag" lang="ja">ボードゲーム</span></p>
</div></div>
<p>Four-in-a-row in three dimensions: drop balls onto 16 poles on a 4 × 4 grid and complete a
line of four among 76. Play the computer, a friend on the same device, a random opponent or a
friend online, join time-limited events, and climb the daily, weekly and monthly rankings.</p>
<p lang="ja">立体で遊ぶ四目並べ。4 × 4 に並んだ16本のポールにボールを落とし、76本のラインのどれかで4つそろえれば勝ち。コンピューター、同じ端末の友だち、オンラインの相手や友だちと対戦でき、期間限定のイベントや、日・週・月のランキングにも挑戦できます。</p>
<ul class="links">
<li><a href="/appli/privacy/en/">Privacy policy</a></li>
<li><a href="/appli/privacy/jp/" lang="ja">プライバシーポリシー</a></li>
<li><a href="mailto:{{MAIL}}">{{MAIL}}</a></li>
</ul>
</section>
</main>
<footer>TALVORINE</footer>
)";

// Edits the string in place, from left to right. An empty search text would be found at every
// position, so callers must pass a non-empty one. Neither view may point into the string being
// edited, because replace() moves its characters.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the search text
  // cannot loop: "a" to "aa" turns "aba" into "aabaa" and ends.
  for (std::size_t pos = s.find(from); pos != std::string::npos;
       pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

// Makes text fit for HTML content and for attribute values in either kind of quotes. It works in
// one pass over the input, so the '&' of an entity it has just written is not escaped again:
// "<a&b>" gives "&lt;a&amp;b&gt;". Calling it twice does change the text, since "&amp;" would
// become "&amp;amp;", so escape once, at the point of insertion.
std::string escapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes of multi-byte UTF-8 characters match none of the cases above and pass through
      // unchanged, so Japanese text survives.
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

// Takes the body by value because the markers are replaced in this copy; the constants stay as
// they are. The language, title and body go in as they stand and must already be valid HTML, while
// the mail address is plain text and gets escaped here.
std::string page(std::string_view lang, std::string_view title, std::string body,
                 std::string_view mail) {
  replaceAll(body, "{{MAIL}}", escapeHtml(mail));
  // Inserted without escaping, since it is markup. The privacy texts have no such marker, so for
  // them this changes nothing.
  replaceAll(body, "{{ICON}}", kIcon);
  // The doctype has to come first, or browsers fall back to quirks mode and lay the page out
  // differently.
  std::string out = "<!DOCTYPE html>\n<html lang=\"";
  out += lang;
  // The charset stands before the title because the titles contain non-ASCII characters, and
  // browsers look for it near the start of the document. It also means this source file must stay
  // in UTF-8, as its bytes are sent unconverted.
  out +=
      "\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
  out += title;
  out += "</title>\n<style>";
  // Browsers do not decode entities inside a style element, so the quotes around the font names
  // must go in raw.
  out += kStyle;
  out += "</style>\n</head>\n<body>";
  out += body;
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace

// Builds the complete pages with the address already filled in, so a later change of address needs
// a new call. The results are matched to the members of Pages by position: English policy,
// Japanese policy, app list. All three are strings, so a swapped pair would still compile and show
// the wrong page. The Japanese page is tagged "ja", the language code, although its path uses
// "jp".
Pages makePages(std::string_view contactAddress) {
  return {page("en", "Privacy Policy – TALVORINE", kPrivacyEnBody, contactAddress),
          page("ja", "プライバシーポリシー – TALVORINE", kPrivacyJpBody, contactAddress),
          page("en", "Our apps – TALVORINE", kAppListBody, contactAddress)};
}

}  // namespace tvs::app
