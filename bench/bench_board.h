// A full BBS board for the benchmark, made from a fixed seed: a message base
// of a given number of slots as a running BBS leaves it (ascending message
// numbers from 1 with some removed, a few records of size 0, some held and
// other statuses, the last record cut to its 471 bytes) and one text file per
// message whose size is above 0, with routing lines at the top.
#pragma once

#include <cstdint>

#include "board_file.h"

namespace tavelo::bench {

struct BenchBoardOptions {
  int slots = 32000;  // slots of mail.mb, the header slot included (at least 2)
  uint64_t seed = 1;
  bool stateNewest = false;  // TAVELO.dat holds the newest number instead of 0
};

// The same options always give the same board, byte for byte.
tools::Board MakeBenchBoard(const BenchBoardOptions& options);

}  // namespace tavelo::bench
