#pragma once
// The player record. Only the members the board needs exist so far; the full
// record with its stored form grows here.
#include <string>

namespace talvorine {

struct UserDataClass {
  std::string Name = "GUEST USER";
  int Rank = 1;
  int BallNo = 0;
  int StageNo = 0;
  int BackNo = 0;
  bool Sound = true;
  bool Music = true;
};

}  // namespace talvorine
