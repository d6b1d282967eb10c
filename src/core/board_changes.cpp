/*
 * Learns of board changes from a directory watch and, where that is not enough, from comparing the
 * message base's stamp on a timer. Start chooses between them and sets the watch, the interval and
 * the first stamp that Look works with, so it comes first. Look merges both sources into one
 * answer; NextLook and Watch give the caller the time and the watch to wait on.
 */
#include "core/board_changes.h"

#include "bbsfiles/message_base.h"

namespace tavelo::core {

using host::Fault;

// The text is also the decision: Start turns polling on exactly when it is not empty.
std::string BoardChanges::PollingLine(const std::string& directory, const host::BoardWatch& watch,
                                      Fault fault, int settleSeconds) {
  const std::string every =
      ": changes are looked for every " + std::to_string(settleSeconds) + " s";
  if (fault == Fault::kTooManyFiles) {
    return "tavelo: " + directory +
           " cannot be watched (the system's limit of watches is reached)" + every;
  }
  if (fault != Fault::kNone) {
    return "tavelo: " + directory + " cannot be watched (" + host::FaultName(fault) + ")" + every;
  }
  if (watch.trusted && watch.id != host::kNoWatch) return "";
  if (!watch.fileSystem.empty())
    return "tavelo: " + directory + " is on " + watch.fileSystem + every;
  return "tavelo: " + directory + " cannot be watched" + every;
}

void BoardChanges::Start(host::Host& host, int settleSeconds, int64_t now) {
  started_ = true;
  // Widened before multiplying, as a 32-bit int would overflow above 2147483 seconds.
  pollMs_ = int64_t{settleSeconds} * 1000;
  const Fault fault = host.board.WatchBoard(".", &watch_);
  if (fault != Fault::kNone) watch_ = host::BoardWatch{};
  const std::string line = PollingLine(host.files.AbsolutePath("."), watch_, fault, settleSeconds);
  polling_ = !line.empty();
  if (!polling_) return;
  host.terminal.WriteLogLine(host::LogLine(host::LineKind::kWarning, line, "", "", true));
  // The stamp as it stands now is what the first look compares with; a
  // stamp that cannot be read counts as a missing base, and a base that
  // comes back is a change.
  host.board.StampOf(bbsfiles::kBaseFileName, &stamp_);
  nextPoll_ = now + pollMs_;
}

void BoardChanges::End(host::BoardDirectory& board) {
  if (watch_.id != host::kNoWatch) board.EndBoardWatch(watch_);
  watch_ = host::BoardWatch{};
  started_ = false;
  polling_ = false;
}

bool BoardChanges::Look(host::BoardDirectory& board, int64_t now) {
  bool changed = watch_.id != host::kNoWatch && board.TakeBoardChanges(watch_);
  if (polling_ && now >= nextPoll_) {
    host::FileStamp stamp;
    // A stamp that cannot be read becomes an empty one, so a base that stays missing compares
    // equal and is not reported at every look.
    if (board.StampOf(bbsfiles::kBaseFileName, &stamp) != Fault::kNone) stamp = {};
    changed = changed || !(stamp == stamp_);
    stamp_ = stamp;
    // Counted from this look, not from the time it was due: with 5 s, a look due at 6000 but made
    // at 9000 puts the next at 14000.
    nextPoll_ = now + pollMs_;
  }
  return changed;
}

std::optional<int64_t> BoardChanges::NextLook() const {
  if (!polling_) return std::nullopt;
  return nextPoll_;
}

const host::BoardWatch* BoardChanges::Watch() const {
  return watch_.id == host::kNoWatch ? nullptr : &watch_;
}

}  // namespace tavelo::core
