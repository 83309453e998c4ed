#!/bin/sh
# Makes bench/data/solver_positions.txt, the positions solver_bench proves:
# 8 from random games and 8 from engine-vs-engine games (a seeded random
# opening, then a short search on both sides) at 20, 24, 28 and 32 balls.
# The games are fixed by their seeds; the engine games also follow the search,
# so a change to it makes other ones. The file is checked in: run this only to
# make a new table on purpose.
#   bench/solver_positions.sh [build/release/bench/solver_bench]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-"$here/../build/release/bench/solver_bench"}
mkdir -p "$here/data"
"$bench" --make-table "$here/data/solver_positions.txt"
echo "wrote $here/data/solver_positions.txt ($(grep -vc '^#' "$here/data/solver_positions.txt") positions)"
