#pragma once
// BackendMirror: what the player data exchanges with the game backend, behind
// DataMng's ServerSave and GetEventData.
//
// Mirroring: Save(true) asks for a run (the user data, then a waiting ranking
// score, then a reload of the stored record). One run at a time: a request
// during a run makes it go round once more when it ends, so the backend always
// ends up with what was stored last.
//
// The start-up event exchange: event search, kept score, the player's event
// score and leaderboard, the missing past results.
//
// Uses DatabaseMng::mng for the requests; without it the record stays local.
#include "engine/routine/routine.hpp"

namespace talvorine {

class DataMng;
class DatabaseMng;

class BackendMirror : public tv::RoutineOwner {
 public:
  // `data` reloads and saves the record; it outlives the mirror.
  explicit BackendMirror(DataMng& data) : data_(data) {}
  // Its runs end here, while the flags they clear still live.
  ~BackendMirror() override;

  // Starts a mirroring run, or makes the running one go round once more.
  void Request();
  tv::Routine Run();
  bool Running() const { return running_; }

  // Starts the event exchange (no scheduler: logged, nothing happens).
  void StartEventExchange();
  tv::Routine EventExchange();
  bool EventExchangeDone() const { return eventExchangeDone_; }

 private:
  // The kept score, the player's event score and the leaderboard, the
  // missing past results: the exchange once an event is known.
  tv::Routine ExchangeForEvent(DatabaseMng& db);

  DataMng& data_;
  bool running_ = false;
  bool again_ = false;
  bool eventExchangeDone_ = false;
};

}  // namespace talvorine
