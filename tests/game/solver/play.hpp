#pragma once
// A board from a list of poles, side 1 first: the solver tests' hand-made
// positions.
#include <gtest/gtest.h>

#include <initializer_list>

#include "game/match/board.hpp"
#include "game/solver/sample.hpp"

namespace talvorine::solver {

inline Board Play(std::initializer_list<int> poles) {
  Board b;
  for (int pole : poles) EXPECT_GE(b.put(pole, sideToMove(b)), 0) << "pole " << pole;
  return b;
}

}  // namespace talvorine::solver
