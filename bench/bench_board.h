// A full BBS board for the benchmark, made from a fixed seed: a message base
// of a given number of slots as a running BBS leaves it (ascending message
// numbers from 1 with some removed, a few records of size 0, some held and
// other statuses, the last record cut to its 471 bytes, and on request some
// emptied slots) and one text file per message whose size is above 0, with
// routing lines at the top.
#pragma once

#include <cstdint>

#include "board_file.h"

namespace tavelo::bench {

struct BenchBoardOptions {
  int slots = 32000;  // slots of mail.mb, the header slot included (at least 2)
  uint64_t seed = 1;
  bool stateNewest = false;  // TAVELO.dat holds the newest number instead of 0
  // Slots the BBS has emptied (all zeros: message number 0, size 0, no text
  // file), in about this many of 1000 slots; the last slot always holds a
  // message. 0 (the default) leaves none and draws nothing for them, so a
  // board without them is the same, byte for byte, as before they existed.
  // With 16-bit message numbers, a board of more than about 63,000 slots
  // needs some.
  int emptySlotsPerMille = 0;
};

// The same options always give the same board, byte for byte.
tools::Board MakeBenchBoard(const BenchBoardOptions& options);

}  // namespace tavelo::bench
