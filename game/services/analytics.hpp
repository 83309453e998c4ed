#pragma once
// Analytics: at the end of start-up the game reports one visit to the app
// service's collector: a visit start, one screen view and a visit end, sent
// one after the other in the background. Nothing waits for them: a device
// without a network drops them, a failed send drops the rest, and nothing is
// retried. The only personal datum is the player's number.
//
// Depends on the engine's HTTP client and DataMng (the player's number). The
// words on the wire are protocol/appservice.hpp's. With no origin it is off.
#include <string>

#include "engine/http/http_client.hpp"

namespace talvorine {

class Analytics {
 public:
  // The screen the visit shows first.
  static constexpr const char* kStartScreen = "title";

  static inline Analytics* mng = nullptr;
  static void resetStatics() { mng = nullptr; }

  Analytics();
  ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // The collector's origin, "https://HOST[:PORT]"; "" turns reporting off.
  void SetServer(const std::string& origin);
  bool Enabled() const { return !url_.empty(); }

  // Reports the start of this run, once; returns at once.
  static void ReportStart();
  // Sends still to go in this run's report.
  int Pending() const { return pending_; }

 private:
  // Sends the report's event `i` and, when it got through, the next.
  void Send(int i);

  std::string url_;
  bool reported_ = false;
  int pending_ = 0;
  tv::HttpRequestId inFlight_ = 0;
};

}  // namespace talvorine
