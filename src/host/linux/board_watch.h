// The board watches of the Linux file system (BoardDirectory::WatchBoard): one
// inotify instance for each, so that a wait can sleep on its descriptor
// beside the keyboard's, with the events of the directory sorted into the
// changes of the board's files and the rest.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/board_directory.h"

namespace tavelo::host {

class BoardWatches {
 public:
  BoardWatches() = default;
  ~BoardWatches();  // closes every watch's descriptor
  BoardWatches(const BoardWatches&) = delete;
  BoardWatches& operator=(const BoardWatches&) = delete;

  // A watch on the directory at `path` (as the system takes it).
  Fault Add(const std::string& path, BoardWatch* watch);
  bool Take(const BoardWatch& watch);
  bool Waiting(const BoardWatch& watch);
  void End(const BoardWatch& watch);

 private:
  // The last look at a watch, which the next one may rest on.
  enum class Last : uint8_t { kNone, kTake, kWaitingRead, kWaitingRested };
  struct State {
    int fd = -1;
    bool waiting = false;  // a change of a board file came, not taken yet
    Last last = Last::kNone;
  };
  // Reads what the kernel has queued, keeping whether a change counts.
  void Drain(State& state);

  std::map<Watch, State> watches_;
  Watch next_ = 1;
};

}  // namespace tavelo::host
