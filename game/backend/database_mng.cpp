#include "game/backend/database_mng.hpp"

#include "engine/core/log.hpp"

namespace talvorine {

// The backend client replaces this body with the real request.
tv::Routine DatabaseMng::SendEventScoreData(int userid, int score, std::string roomID,
                                            std::string type) {
  tv::log::info("no backend configured: event score {} ({}) of user {} in room '{}' not sent",
                score, type, userid, roomID);
  co_return;
}

}  // namespace talvorine
