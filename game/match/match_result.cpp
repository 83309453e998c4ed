// Results: the rules of a finished match and GmMng's result steps, from the
// single-shot ResultManage through the event result and the result dialog to
// the result menu, and the share button. Every change to a stored counter
// saturates at the ends of int's range.
#include "game/match/match_result.hpp"

#include "engine/app/app.hpp"
#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/saturate.hpp"
#include "game/match/gm_mng.hpp"
#include "game/match/look_back.hpp"
#include "game/match/match_screen.hpp"
#include "game/names.hpp"
#include "game/online/net_mng.hpp"
#include "game/services/marvolt_sdk.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "protocol/backend.hpp"

namespace talvorine {

namespace {
constexpr int kAllCells = 64;

// The reward-point missions of a finished match, in Japan and while signed
// in: one match played and, against the computer or online, one match won.
// Neither counts for the player's own give-up or for a match the app ended
// while coming back from the background.
void PostRewardMissions(bool destroyed) {
  const bool gaveUp = GmMng::giveUpFlag && GmMng::giveUpTurn == GmMng::playerTurn;
  MarvoltSDK* portal = MarvoltSDK::mng;
  const auto& ms = MarvoltSDK::MissionSecret;
  if (DataMng::Area != "JP" || !MarvoltSDK::Logined || destroyed || gaveUp || !portal ||
      ms.size() <= MarvoltSDK::kWinMission)
    return;
  portal->postActionData(ms[MarvoltSDK::kPlayMission], 1);
  if (GmMng::winFlag && mode::counted(GmMng::playMode))
    portal->postActionData(ms[MarvoltSDK::kWinMission], 1);
  // The day a match was last played with the service (local date).
  tv::App::current().settings().setString(
      DataMng::kRewardTimeKey, date_time::format(date_time::localMidnight(date_time::now())));
}
}  // namespace

// --- Rules ------------------------------------------------------------------

Outcome DecideOutcome(const MatchEnd& e, const std::string& playerName,
                      const std::string& rivalName, bool ja) {
  Outcome o;
  const bool local = e.mode == mode::kPvc || e.mode == mode::kPvp;
  const bool lineWin = !e.giveUp && e.turnNo == e.playerTurn && e.balls < kAllCells;
  std::string prefix;
  if (local) {
    o.win = lineWin;
  } else if (e.timeOver) {
    o.win = e.turnNo != e.playerTurn;  // the side to move lost on time
    prefix = ja ? "時間切れ!! " : "TIME OVER!! ";
  } else if (e.giveUp) {
    o.win = e.giveUpTurn != e.playerTurn;
    prefix = ja ? "ギブアップ!! " : "GIVE UP!! ";
  } else {
    o.win = lineWin;
  }

  const std::string draw = ja ? "引き分け !!" : "DRAW !!";
  if (e.mode == mode::kPvp) {
    const std::string wins = ja ? " の 勝利 !!" : " WIN !!";
    if (e.exit)
      o.line = ja ? "終了ボタンが押されました" : "EXIT BUTTON PRESSED";
    else if (o.win)
      o.line = playerName + wins;
    else if (e.balls >= kAllCells)
      o.line = draw;
    else
      o.line = rivalName + wins;
  } else if (o.win) {
    o.line = prefix + (ja ? "勝利 !!" : "YOU WIN !!");
  } else if (e.balls < kAllCells) {
    o.line = prefix + (ja ? "敗北..." : "YOU LOSE...");
  } else {
    o.line = draw;
  }
  return o;
}

CountedResult CountResult(UserDataClass& u, bool win, int coins, int score, bool eventMatch,
                          const std::string& now) {
  u.RankingPlayTimeStr = now;
  if (win) {
    sat::addTo(u.WinCnt, 1);
    sat::addTo(u.RankingKeepScore, coins);
  } else {
    sat::subFrom(u.RankingKeepScore, coins);
    if (u.Coin < coins) coins = u.Coin;
    // Only an event match has an event score to lose.
    if (eventMatch && u.EventScore < score) score = u.EventScore;
    coins = sat::neg(coins);
    score = sat::neg(score);
  }
  if (u.KeepCoin == 0) u.KeepCoin = coins;
  sat::addTo(u.KeepScore, score);
  return {coins, score};
}

std::string BuildShareText(std::string_view m, bool eventMatch, bool win, bool ja, DateTime now,
                           const EventDataClass& event) {
  std::string part;
  if (m == mode::kPvc)
    part = ja ? "CPU対戦で" : "CPU Match.";
  else if (m == mode::kPvp)
    part = ja ? "プレイヤー対戦で" : "Player Match.";
  else if ((m == mode::kOnline || m == mode::kOffline) && eventMatch)
    part = ja ? "イベント対戦で" : "Event Match.";
  else if (m == mode::kOnline || m == mode::kOffline)
    part = ja ? "オンライン対戦で" : "Online Match.";
  else
    part = ja ? "フレンド対戦で" : "Friend Match.";
  std::string text = ja ? part + (win ? "勝利!!" : "敗北...")
                        : std::string(win ? "WIN" : "LOSE") + " in the " + part;
  if (now > event.StartTime && now < event.EndTime)
    text += ja ? "\nオンラインイベント開催中！今スグ参加しよう！"
               : "\nCurrently holding Online Event! Join Now!";
  text += "\n#TALVORINE #boardgame #puzzle\nhttps://talvorine.invalid/get";
  return text;
}

// --- GmMng's result steps -----------------------------------------------------

void GmMng::ResultManage(bool destroy) {
  if (resultFlag) return;
  resultFlag = true;
  dropThinking();
  // The match is over: a pause's placeholders give way to the result itself.
  pause_.settle(DataMng::UserData);
  const int n = ballsOnBoard();
  getCoins = kAllCells - n;
  if (eventFlag) getScore = sat::sub(DataMng::EventData.RefScore, n);

  if (mode::inRoom(playMode)) {
    if (timeOverFlag && turnNo == playerTurn) NetMng::mng->TimeOver();
    startMatchRoutine(DisconnectNet());
  }
  destroyFlag = destroy;
  match_screen::ShowResultHeader();

  const MatchEnd end{playMode,     n,          turnNo,     playerTurn,
                     timeOverFlag, giveUpFlag, giveUpTurn, exitFlag};
  const Outcome o =
      DecideOutcome(end, DataMng::UserData.Name, DataMng::RivalName, match_screen::japanese());
  winFlag = o.win;
  if (auto* t = InfoText.get()) {
    t->setActive(false);
    t->text = o.line;
  }
  if (!mode::counted(playMode)) {
    ResultContinue();
    return;
  }
  // Everything pending is written and saved before any dialog or animation.
  auto& u = DataMng::UserData;
  const CountedResult r =
      CountResult(u, winFlag, getCoins, getScore, eventFlag, date_time::format(date_time::now()));
  getCoins = r.coins;
  getScore = r.score;
  if (winFlag) {
    if (UiMng::mng)
      UiMng::mng->ExpCount(getCoins);
    else
      sat::addTo(u.Exp, getCoins);
  }
  DataMng::mng->Save(true);
  startMatchRoutine(ResultModalCheck());
}

tv::Routine GmMng::ResultModalCheck() {
  auto& u = DataMng::UserData;
  if (eventFlag && DatabaseMng::mng)
    co_await DatabaseMng::mng->SendEventScoreData(u.ID, u.KeepScore, u.NetRoomID,
                                                  tvp::backend::score_type::kResult);
  // The result screen comes a frame after the result was stored, never in
  // the frame that stored it.
  co_await tv::NextFrame{};
  if (eventFlag && CmnMng::RewardVideoIsReady && (winFlag || u.Coin > 0 || u.EventScore > 0) &&
      ModalMng::mng)
    ModalMng::mng->Init(dialog::kResult);
  else
    ResultContinue();
}

void GmMng::ResultContinue() {
  if (auto* t = InfoText.get()) t->setActive(true);
  if (!DataMng::imagePath.empty()) {
    std::string err;
    if (!tv::App::current().screenshot(DataMng::imagePath, err))
      tv::log::debug("no share picture: {}", err);
  }
  PostRewardMissions(destroyFlag);
  auto& u = DataMng::UserData;
  if (u.KeepCoin != 0) u.KeepCoin = 0;
  DataMng::mng->Save(false);
  if (LookBack::mng) LookBack::mng->Offer(!mode::online(playMode));
  if (auto* ui = UiMng::mng) match_screen::show(ui->ResultMenus, true);
  // The move that ended the match set the lock; its end is this menu.
  CmnMng::processFlag = false;
}

std::string GmMng::ShareText() const {
  return BuildShareText(playMode, eventFlag, winFlag, match_screen::japanese(), date_time::now(),
                        DataMng::EventData);
}

void GmMng::ShareBtnControl() {
  match_screen::click();
  std::string note;
  tv::App::current().share(ShareText(), DataMng::imagePath, note);
  if (UiMng::mng) UiMng::mng->ShowNote(note);
}

}  // namespace talvorine
