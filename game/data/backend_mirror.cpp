#include "game/data/backend_mirror.hpp"

#include "engine/core/log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/saturate.hpp"
#include "game/shell/load_mng.hpp"
#include "protocol/backend.hpp"

namespace talvorine {

BackendMirror::~BackendMirror() {
  if (tv::Scheduler* s = tv::Scheduler::current()) s->stopAll(this);
}

void BackendMirror::Request() {
  if (running_) {
    // The running mirror sends what is stored now when it goes round again.
    again_ = true;
    return;
  }
  if (tv::Scheduler* s = tv::Scheduler::current())
    s->start(data_.ServerSave(), this);
  else
    data_.Load();
}

tv::Routine BackendMirror::Run() {
  running_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{running_};
  do {
    again_ = false;
    if (DatabaseMng* db = DatabaseMng::mng) {
      co_await db->SetUserData();
      if (!DataMng::UserData.RankingPlayTimeStr.empty()) co_await db->SendRankingScoreData();
    } else {
      tv::log::debug("player data: no backend manager; the record stays local");
    }
    data_.Load();
  } while (again_);
}

void BackendMirror::StartEventExchange() {
  if (tv::Scheduler* s = tv::Scheduler::current())
    s->start(data_.GetEventData(), this);
  else
    tv::log::warn("player data: no scheduler runs the event exchange");
}

tv::Routine BackendMirror::EventExchange() {
  eventExchangeDone_ = false;
  if (DatabaseMng* db = DatabaseMng::mng) {
    co_await db->SearchEventData();
    if (DataMng::EventData.ID != 0) co_await ExchangeForEvent(*db);
  } else {
    tv::log::warn("player data: no backend manager for the event exchange");
  }
  eventExchangeDone_ = true;
  // Hand over: the title screen starts, then the advertising facade.
  if (LoadMng::mng) LoadMng::mng->Init();
  if (CmnMng::mng) CmnMng::mng->AdInit();
}

tv::Routine BackendMirror::ExchangeForEvent(DatabaseMng& db) {
  // The statics themselves: a reload assigns into them, so these stay good.
  UserDataClass& u = DataMng::UserData;
  const EventDataClass& event = DataMng::EventData;
  std::string room = DatabaseMng::TimeRoomID();
  if (u.KeepScore != 0) {
    if (!u.NetRoomID.empty()) room = u.NetRoomID;
    co_await db.SendEventScoreData(u.ID, u.KeepScore, room, tvp::backend::score_type::kKeep);
  }
  if (date_time::now() > event.StartTime) {
    co_await db.GetUserScoreData();
    if (u.EventScore < 0)
      co_await db.SendEventScoreData(u.ID, sat::neg(u.EventScore), room,
                                     tvp::backend::score_type::kFix);
    co_await db.GetEventRankingData();
  }
  // Past results from the last one stored up to the event before this one,
  // or this one too once it has ended.
  const PastEventDict& past = DataMng::PastEventDataDict;
  const int first = past.empty() ? 0 : past.lastKey();
  const int max = date_time::now() > event.EndTime ? sat::add(event.ID, 1) : event.ID;
  for (int i = first; i < max; ++i)
    if (i != 0 && !past.contains(i)) co_await db.GetPastEventData(i);
  // The room belongs to the score just settled; stored, so a reload keeps it cleared.
  u.NetRoomID = "";
  data_.Save(false);
}

}  // namespace talvorine
