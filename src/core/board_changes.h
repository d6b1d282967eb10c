// How the wait learns that the board changed, for change cycles: a watch on
// the board directory (mail.mb and the message text files) where the file
// system lets every change reach it; where it does not (NFS, CIFS, FUSE:
// another machine or a server can change a file unseen), a look at the
// base's size and change time every S seconds as well, beside whatever the
// watch still sees of this machine's own writes. The base is enough to
// look at: the BBS stores a message's record after its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"

namespace tavelo::core {

class BoardChanges {
 public:
  // Sets the watch on the working directory, which the monitor runs in.
  // When the base's stamp must be looked at instead, says so once on
  // standard error and why. `now` is the monotonic clock.
  void Start(host::Host& host, int settleSeconds, int64_t now);
  void End(host::BoardDirectory& board);
  bool Started() const { return started_; }
  // The base's stamp is looked at every S seconds: the board cannot be
  // watched, or the watch cannot be trusted.
  bool Polling() const { return polling_; }

  // Whether the board changed since the last look: the watch's changes are
  // taken, and the base's stamp is looked at once its time has come.
  bool Look(host::BoardDirectory& board, int64_t now);
  // When the stamp is to be looked at next (nothing when it never is).
  std::optional<int64_t> NextLook() const;
  // The watch the wait sleeps on, when one is set.
  const host::BoardWatch* Watch() const;

  // The line said at start when the stamp is looked at, "" when not.
  static std::string PollingLine(const std::string& directory, const host::BoardWatch& watch,
                                 host::Fault fault, int settleSeconds);

 private:
  bool started_ = false;
  host::BoardWatch watch_;
  bool polling_ = false;
  int64_t pollMs_ = 0;
  int64_t nextPoll_ = 0;
  host::FileStamp stamp_;
};

}  // namespace tavelo::core
