/*
 * Counts down to the next free present and switches the button between clock and gift. Update
 * works the remaining time out afresh from the stored collection time, so skipped frames cause no
 * drift, and DataMng::PresentWaitFlag gates both it and the tap.
 */
#include "game/shell/present_timer.hpp"

#include <cstdio>

#include "engine/core/log.hpp"
#include "game/data/data_mng.hpp"
#include "game/names.hpp"
#include "game/ui/modal_mng.hpp"

namespace talvorine {
namespace {

std::string twoDigits(long long v) {
  // The width of two pads but does not cut, so 100 hours reads "100".
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

void setActive(const tv::Handle<tv::UiNode>& h, bool on) {
  if (auto* n = h.get()) n->setActive(on);
}

}  // namespace

std::pair<std::string, std::string> PresentTimer::ClockTexts(std::chrono::seconds remaining) {
  using namespace std::chrono;
  const auto h = duration_cast<hours>(remaining);
  const auto m = duration_cast<minutes>(remaining - h);
  const auto s = remaining - h - m;
  // Seconds are dropped from an hour up: 3600 s gives "01" "00", while 3599 s gives "59" "59".
  if (h.count() > 0) return {twoDigits(h.count()), twoDigits(m.count())};
  return {twoDigits(m.count()), twoDigits(s.count())};
}

void PresentTimer::Update() {
  if (!DataMng::PresentWaitFlag) return;
  const auto remaining =
      DataMng::FreeCoinGetTime + std::chrono::minutes{DataMng::PresentTime} - date_time::now();
  auto* btn = PresentBtn.get();
  // Ends under one second rather than at zero, or the last fraction would be cut to "00" "00"; a
  // time already past ends here too.
  if (remaining < std::chrono::seconds{1}) {
    setActive(PresentImage, true);
    setActive(ClockObj, false);
    if (btn) btn->interactable = true;
    DataMng::PresentWaitFlag = false;
    return;
  }
  const auto [first, second] =
      ClockTexts(std::chrono::duration_cast<std::chrono::seconds>(remaining));
  if (auto* t = PresentMinText.get()) t->text = first;
  if (auto* t = PresentSecText.get()) t->text = second;
  setActive(PresentImage, false);
  setActive(ClockObj, true);
  if (btn) btn->interactable = false;
}

void PresentTimer::OnPresentButton() {
  if (DataMng::PresentWaitFlag) return;
  if (ModalMng::mng)
    ModalMng::mng->Init(dialog::kCoinGet);
  else
    tv::log::warn("PresentTimer: no dialog host for the present");
}

}  // namespace talvorine
