#include "game/scene/service_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/core/log.hpp"
#include "engine/render/font.hpp"
#include "game/ui/style.hpp"

namespace talvorine {
namespace {

using tv::RectLayout;

constexpr float kBadge = 96;
constexpr float kTitleSize = 32;
constexpr float kDiscriptSize = 24;
constexpr float kButtonWidth = 400;
constexpr float kPairButtonWidth = 225;
// The news box's padding around its text, and the least room a card keeps
// above and below it on screen.
constexpr tv::Vec2 kBoxPad{48, 40};
constexpr float kScreenMargin = 40;

// The notices' own texts, in Japanese; Zorvane replaces them on other devices.
namespace ja {
constexpr const char* kNetworkIndex = "ネットワークに接続できません";
constexpr const char* kNetworkDiscript =
    "サーバーに接続できませんでした。\n通信環境をご確認のうえ、\n再度お試しください。";
constexpr const char* kNetworkLink = "再試行";
constexpr const char* kUpdateIndex = "新しいバージョンがあります";
constexpr const char* kUpdateDiscript =
    "最新バージョンを公開しました。\nストアからアップデートをお願いします。";
constexpr const char* kUpdateLink = "今すぐアップデート";
constexpr const char* kMaintenanceIndex = "メンテナンス中";
constexpr const char* kMaintenanceDiscript =
    "現在メンテナンスを実施しております。\n期間や詳細については、\n公式Twitterアカウントをご確認"
    "ください。";
constexpr const char* kMaintenanceLink = "公式Twitter";
constexpr const char* kNewsIndex = "お知らせ";
constexpr const char* kNewsCheck = "詳しく見る";
constexpr const char* kNewsClose = "閉じる";
}  // namespace ja

// The badge at the top of a card: a round mark of the notice's colour.
struct Look {
  const char* mark;
  tv::Color color;
};

// A notice's card: badge, title, description box and an empty button row.
// A boxed description sits on a panel with its text from the top left.
ServiceNotice notice(tv::Object& alertObj, const std::string& key, Look look, const char* index,
                     const char* discript, bool boxed) {
  ServiceNotice n;
  n.root = style::node(alertObj, "Alert" + key, RectLayout::fill());
  n.root->setActive(false);
  style::Card card(*n.root, "Alert" + key + "Card");
  auto* badge = style::panel(card.node(), "Alert" + key + "Badge", card.row(kBadge, kBadge),
                             look.color, kBadge / 2);
  style::text(*badge, "Alert" + key + "Mark", RectLayout::fill(), look.mark, 56, style::kInk, true);
  card.gap(20);
  n.index =
      style::text(card.node(), key + "Index", card.row(48), index, kTitleSize, style::kText, true);
  card.gap(16);
  RectLayout box = card.row(0);
  RectLayout inside = RectLayout::fill();
  tv::ScrollView* view = nullptr;
  if (boxed) {
    // The service's text may be long: past the room on screen it scrolls.
    view = card.node().add<tv::ScrollView>(key + "DiscriptObj");
    view->rect = box;
    view->color = style::kSurfaceHigh;
    view->cornerRadius = style::kRadius;
    n.discriptObj = view;
    // Across the box, as tall as its text and padding (fitDescription).
    inside = {{0, 0}, {1, 0}, {0.5f, 0}, {0, 0}, {-kBoxPad.x, 0}};
  } else {
    n.discriptObj = style::node(card.node(), key + "DiscriptObj", box);
  }
  n.discript = style::text(*n.discriptObj, key + "Discript", inside, discript, kDiscriptSize,
                           boxed ? style::kText : style::kTextDim, false,
                           boxed ? tv::TextAlign::Left : tv::TextAlign::Center);
  if (view) view->content = n.discript;
  card.gap(32);
  n.buttons = style::node(card.node(), key + "Buttons", card.row(style::kButtonHeight));
  card.finish();
  return n;
}

// A button of a notice's row, its label named as the notice's texts are.
tv::Button* noticeButton(const ServiceNotice& n, const std::string& name, const std::string& label,
                         const char* text, float width, tv::Color color, tv::Color labelColor,
                         tv::Text*& labelOut) {
  auto* b = style::button(*n.buttons, name,
                          RectLayout::at({0.5f, 0.5f}, {0, 0}, {width, style::kButtonHeight}), text,
                          color, labelColor);
  labelOut = style::label(*b);
  labelOut->setName(label);
  return b;
}

// The engine's text layout, for measuring; null when no fonts can be opened.
tv::FontSystem* fonts() {
  static std::unique_ptr<tv::FontSystem> system = [] {
    std::string error;
    auto f = tv::FontSystem::create(error);
    if (!f) tv::log::warn("service notices: {}; text heights are estimated", error);
    return f;
  }();
  return system.get();
}

// Pixels per canvas unit of the canvas that `node` lies on (1 before layout).
float canvasScale(const tv::Object& node) {
  for (const tv::Object* o = &node; o; o = o->parent())
    if (auto* c = dynamic_cast<const tv::Canvas*>(o); c && c->scaleFactor() > 0)
      return c->scaleFactor();
  return 1;
}

// Height of the text wrapped to `width`, in canvas units, as the renderer lays it out.
float textHeight(const tv::Text& t, float width) {
  const float scale = canvasScale(t);
  const int px = static_cast<int>(std::lround(t.fontSize * scale));
  if (tv::FontSystem* f = fonts(); f && px > 0)
    return f->measure(t.text, px, t.bold, width * scale).y / scale;
  // No fonts: one line a line break, as wide as the box allows.
  const float lines = static_cast<float>(std::count(t.text.begin(), t.text.end(), '\n') + 1);
  return lines * t.fontSize * 1.2f;
}

// Sets the height of the box around `discript`, moving the card's rows below it.
bool resizeBox(tv::Text& discript, float height) {
  auto* box = dynamic_cast<tv::UiNode*>(discript.parent());
  auto* card = box ? dynamic_cast<tv::UiNode*>(box->parent()) : nullptr;
  if (!card) return false;
  const float delta = height - box->rect.size.y;
  if (std::abs(delta) < 0.5f) return false;
  const float top = box->rect.position.y;
  for (const auto& c : card->children())
    if (auto* row = dynamic_cast<tv::UiNode*>(c.get()); row && row->rect.position.y > top)
      row->rect.position.y += delta;
  box->rect.size.y = height;
  card->rect.size.y += delta;
  return true;
}

// The tallest box that keeps its card inside the screen's margins; none
// before the first layout.
float roomForBox(const tv::UiNode& box) {
  auto* card = dynamic_cast<const tv::UiNode*>(box.parent());
  auto* screen = card ? dynamic_cast<const tv::UiNode*>(card->parent()) : nullptr;
  const float h = screen ? screen->screenRect().h / canvasScale(*screen) : 0;
  if (h <= 0) return std::numeric_limits<float>::infinity();
  const float rest = card->rect.size.y - box.rect.size.y;
  return std::max(kDiscriptSize * 3, h - rest - 2 * kScreenMargin);
}

}  // namespace

bool fitDescription(tv::Text& discript) {
  auto* box = dynamic_cast<tv::UiNode*>(discript.parent());
  if (!box) return false;
  // The text's rect spans the box less its padding (a negative size).
  const float width = box->rect.size.x + discript.rect.size.x;
  const float height = std::ceil(textHeight(discript, width));
  if (dynamic_cast<tv::ScrollView*>(box)) {
    // The text, padding and all, scrolls inside a box that fits on screen.
    discript.rect.size.y = height + kBoxPad.y;
    return resizeBox(discript, std::min(discript.rect.size.y, roomForBox(*box)));
  }
  return resizeBox(discript, height - discript.rect.size.y);
}

void collapseDescription(tv::Text& discript) {
  if (auto* view = dynamic_cast<tv::ScrollView*>(discript.parent())) view->scrollOffset = 0;
  resizeBox(discript, 0);
}

ServiceScene buildServiceScene(tv::Scene& scene) {
  ServiceScene s;
  s.canvas = scene.root().add<tv::Canvas>("ZorvaneCanvas");
  s.canvas->sortOrder = kServiceSortOrder;
  // On from the start: nothing behind takes a tap while the checks run.
  s.boxCollider =
      style::panel(*s.canvas, "ZorvaneBoxCollider", RectLayout::fill(), tv::Color{0, 0, 0, 0}, 0);
  s.boxCollider->raycastTarget = true;

  s.AlertObj = style::panel(*s.canvas, "AlertObj", RectLayout::fill(), style::kScrim, 0);
  s.AlertObj->raycastTarget = true;
  s.AlertObj->setActive(false);

  s.network = notice(*s.AlertObj, "Network", {"!", style::kPrimary}, ja::kNetworkIndex,
                     ja::kNetworkDiscript, false);
  s.networkButton = noticeButton(s.network, "NetworkLinkObj", "NetworkLink", ja::kNetworkLink,
                                 kButtonWidth, style::kPrimary, style::kText, s.NetworkLink);
  s.update = notice(*s.AlertObj, "Update", {"↑", style::kAccent}, ja::kUpdateIndex,
                    ja::kUpdateDiscript, false);
  s.updateButton = noticeButton(s.update, "UpdateLinkObj", "UpdateLink", ja::kUpdateLink,
                                kButtonWidth, style::kAccent, style::kInk, s.UpdateLink);
  s.maintenance = notice(*s.AlertObj, "Maintenance", {"!", style::kSecondary},
                         ja::kMaintenanceIndex, ja::kMaintenanceDiscript, false);
  s.maintenanceButton =
      noticeButton(s.maintenance, "MaintenanceLinkObj", "MaintenanceLink", ja::kMaintenanceLink,
                   kButtonWidth, style::kSecondary, style::kText, s.MaintenanceLink);

  // Every description box starts collapsed and grows to its text once its
  // notice is shown (Zorvane::LateUpdate); the news buttons wait for that.
  s.news = notice(*s.AlertObj, "News", {"i", style::kSecondary}, ja::kNewsIndex, "", true);
  s.NewsCheckObj = noticeButton(s.news, "NewsCheckObj", "NewsCheck", ja::kNewsCheck,
                                kPairButtonWidth, style::kSecondary, style::kText, s.NewsCheck);
  s.NewsCloseObj = noticeButton(s.news, "NewsCloseObj", "NewsClose", ja::kNewsClose,
                                kPairButtonWidth, style::kSurfaceHigh, style::kText, s.NewsClose);
  s.NewsCheckObj->setActive(false);
  s.NewsCloseObj->setActive(false);
  return s;
}

}  // namespace talvorine
