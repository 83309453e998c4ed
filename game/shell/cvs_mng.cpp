#include "game/shell/cvs_mng.hpp"

#include "game/ads/cmn_mng.hpp"
#include "game/match/match_screen.hpp"
#include "game/names.hpp"
#include "game/shell/ui_mng.hpp"

namespace talvorine {
using match_screen::show;

void CvsMng::GmStartBtnControl(const std::string& /*mode*/) {
  show(StartTop, false);
  show(StartBot, false);
  show(GmTop, true);
  show(GmBot, true);
  show(LogoImage, false);
  CmnMng::processFlag = true;  // released when the cover opens onto the match
  if (UiMng::mng) UiMng::mng->CoverEnable(cover::kToGame);
}

}  // namespace talvorine
