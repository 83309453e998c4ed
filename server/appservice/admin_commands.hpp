#pragma once
// `talvorine-server admin app ...` and `admin analytics`: the operator's
// commands on the app service's data, checked before anything is stored.
// server/admin.cpp binds the command line to these; each returns the exit
// code: 0 done, 1 nothing to act on (an unknown notice), 2 bad input, with
// the reason on `err`.
#include <ostream>
#include <string>

#include "server/store/store.hpp"

namespace tvs::app {

struct ReleaseArgs {
  std::string bundle, platform, version, storeId;
};
// Sets the newest version of a bundle on a platform.
int setRelease(Store& store, const ReleaseArgs& args, Time now, std::ostream& out,
               std::ostream& err);

struct MaintenanceArgs {
  std::string bundle;  // an app's bundle, or "All"
  bool on = false, off = false;
};
int setMaintenance(Store& store, const MaintenanceArgs& args, Time now, std::ostream& out,
                   std::ostream& err);

struct NoticeArgs {
  std::string bundle, os, en, ja, link, from, until;
};
// Adds a notice and prints its id. "\n" in a text stands for a line break.
int addNotice(Store& store, const NoticeArgs& args, Time now, std::ostream& out, std::ostream& err);
// One tab-separated line per notice.
int listNotices(Store& store, std::ostream& out);
int removeNotice(Store& store, const std::string& id, std::ostream& out, std::ostream& err);
// The Property rows the bundle gets now and the notices that apply to it, as JSON.
int showApp(Store& store, const std::string& bundle, Time now, std::ostream& out,
            std::ostream& err);

// Analytics counts of the last `days` UTC days (today included), one line per
// day and platform.
int analyticsReport(Store& store, const std::string& days, Time now, std::ostream& out,
                    std::ostream& err);

}  // namespace tvs::app
