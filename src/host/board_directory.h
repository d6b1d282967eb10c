// The board directory seam of the host: the one-monitor lock of the
// directory the monitor works in and the temporaries a killed run left
// there, the watch on the board's files and the changes it brings, the
// stamp of a file for where no watch can be trusted, the watch that
// proves a file open on a handle unchanged, and what this process may do
// with a file of the board (for the self-check). LinuxFileSystem
// (host/linux/files.h) gives the real one; FakeFileSystem
// (host/fake/files.h) an in-memory one for the tests. Names are those of
// the file system seam (files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

namespace tavelo::host {

// A change watch on a file (BoardDirectory::WatchFile); kNoWatch when there
// is none.
using Watch = int;
constexpr Watch kNoWatch = -1;

// A watch on the board directory (BoardDirectory::WatchBoard).
struct BoardWatch {
  Watch id = kNoWatch;  // kNoWatch: none could be set
  // Every change of the board's files reaches the watch: a local file
  // system or overlayfs. Not on a network or user-space file system (NFS,
  // CIFS, FUSE), where another machine or a server can change a file
  // unseen: there the size and change time must be looked at (StampOf).
  bool trusted = false;
  std::string fileSystem;  // the kind of file system ("nfs4"), "" when unknown
  // What a wait sleeps on for the watch's changes (Terminal::Wait): on Linux
  // the watch's descriptor, readable when something came; -1 for none.
  int descriptor = -1;
};

// The size and change time of a file by name (BoardDirectory::StampOf), for
// telling that it changed where no watch can be trusted. A missing file
// has a stamp of its own (exists false, the rest 0).
struct FileStamp {
  bool exists = false;
  int64_t size = 0;
  int64_t changeNs = 0;  // the status change time (ctime), ns since the epoch
  bool operator==(const FileStamp&) const = default;
};

// Which other monitors meet the one-monitor lock of a board directory
// (BoardDirectory::LockDirectory).
enum class LockReach : uint8_t {
  kEveryView,  // every monitor of the board, by whatever path or mount it reaches it
  kThisView,   // only those through this mount (a FUSE view that keeps locks to itself)
  kUnknown,    // none could be taken, or the host cannot tell (a network file system)
};

struct BoardLock {
  int holder = 0;  // kSharingViolation: the process that holds it, 0 when unknown
  LockReach reach = LockReach::kEveryView;
  std::string fileSystem;  // the kind of file system of the directory ("fuse.bindfs"), or ""
};

// Who a file or directory belongs to, and how.
struct Ownership {
  std::string user;   // the owner's name (its number where it has none)
  std::string group;  // the group's name (its number where it has none)
  uint32_t mode = 0;  // the permission bits (07777)
  // An access control list beyond the permission bits (a POSIX ACL): the
  // group bits are then its mask.
  bool accessList = false;
};

// This process as permissions see it.
struct ProcessIdentity {
  std::string user;                 // the effective user's name
  std::string group;                // the effective group's name
  std::vector<std::string> groups;  // every group it is in, that one first
  bool root = false;                // every permission lets it pass
};

// What this process may do with a file by name
// (BoardDirectory::CheckAccess): each answer is 0 when it may, else the
// system's error code for why not (EACCES, EROFS, ...).
struct AccessCheck {
  bool exists = false;
  // What stands there when it is no regular file: kFifo, kCharacterDevice,
  // kBlockDevice, kSocket or kDirectory; kNone for a regular file.
  Finding kind = Finding::kNone;
  int read = 0;    // it may be opened for reading (exists only)
  int write = 0;   // it may be opened for writing (exists only)
  int create = 0;  // its directory takes a new name: a file made there
  // A read lease (the test for a writer of a message text) can be taken on
  // it: 0, also when a writer has it open right now; else why not
  // (EACCES for a process that neither owns it nor has CAP_LEASE, EINVAL
  // for a file system without leases); -1 when not tried (no regular file,
  // or not readable).
  int lease = -1;
  std::string path;       // the absolute path of the file
  std::string directory;  // the absolute path of the directory that holds it
  Ownership file;         // exists only
  Ownership directoryOwnership;
  ProcessIdentity process;
};

class BoardDirectory {
 public:
  virtual ~BoardDirectory() = default;

  // ---- The one-monitor lock ----
  // Takes the lock that lets one monitor at a time work in `directory`. It
  // is held until the host is destroyed, and dies with the process, so a
  // killed run never leaves one behind. `keptFile`, a name in the
  // directory (the state file, which only monitors use), is locked too
  // when it exists, and its lock goes over to the new file at each
  // FileSystem::ReplaceFile of it: a view of the board that passes locks
  // on files to the file system beneath (a FUSE mount such as bindfs with
  // lock forwarding) passes none on a directory. kNone: taken (or the host
  // cannot lock there; or a process this one runs under, such as a
  // wrapper that serializes cron runs, holds it for it), lock->reach
  // saying which other monitors meet it; kSharingViolation: another
  // process holds it, lock->holder its process id (0 when the host cannot
  // tell).
  virtual Fault LockDirectory(const std::string& directory, const std::string& keptFile,
                              BoardLock* lock) = 0;
  // Removes what a killed run's FileSystem::ReplaceFile of the files
  // `replaced` (names in `directory`, as the program spells them) left
  // behind there: its temporaries, files and links, never a directory.
  // Called only while this host holds LockDirectory on it. A host whose
  // rewrites there leave at most one temporary of a fixed name for each
  // file replaced removes just those names, without a look at the rest of
  // the directory.
  virtual void RemoveStaleTemporaries(const std::string& directory,
                                      const std::vector<std::string>& replaced) = 0;

  // ---- The board watch ----
  // A watch on the directory `directory` ("." the working directory) that
  // tells of every change of the message base ("mail.mb", in any case) and
  // of every file whose name is digits only: created, written (a write, and
  // a close after writing), truncated, its attributes changed, renamed to or
  // from, removed; and of the directory itself going. Changes of other files
  // (the log, the state file, the monitor's own temporaries) are none.
  // *watch says whether the watch can be trusted there and the kind of file
  // system; on one it cannot be trusted the watch is still set where it can
  // be (it sees the changes made through this machine). kNone with
  // watch->id kNoWatch: this file system cannot watch. kPathNotFound: no
  // such directory; kTooManyFiles: the system's limit of watches is
  // reached (no watch).
  virtual Fault WatchBoard(const std::string& directory, BoardWatch* watch) = 0;
  // Takes what has come on the watch since it was set or last taken: true
  // when a change came. The changes are drained: a later wait does not wake
  // for them again. Never blocks.
  virtual bool TakeBoardChanges(const BoardWatch& watch) = 0;
  // True when a change has come that is not taken yet, without taking it;
  // what came that is no change is drained. Never blocks. (The wait asks
  // this when the watch's descriptor wakes it.) A take right after it, and
  // it right after a take, may rest on the look the other made: what came
  // in the moment between is left on the watch (its descriptor stays
  // readable) for the next look.
  virtual bool BoardChangeWaiting(const BoardWatch& watch) = 0;
  // Ends a board watch (one without a watch, or ended, is passed over).
  virtual void EndBoardWatch(const BoardWatch& watch) = 0;

  // ---- Stamps and file watches ----
  // The stamp of the file `name` (links followed): its size and change
  // time, or the stamp of a missing file (kNone). kPathNotFound when a
  // directory on the way is missing; kAccessDenied, kIo as the system says.
  virtual Fault StampOf(const std::string& name, FileStamp* stamp) = 0;
  // Proof that a file has not changed, so that what was read from it may be
  // used again without reading it. WatchFile sets a watch on the file open
  // on `handle` (before the reads it is to cover); kNoWatch where the host
  // cannot prove it (a device, a file system it cannot watch). Unchanged is
  // true only when the file open on `handle` (which may be another handle,
  // opened later) is the watched file itself and the host can prove that
  // nothing has written it, cut it, changed its attributes, renamed it or
  // removed it since the watch was set. File times are no such proof: a
  // write right after a read can leave them as they were.
  virtual Watch WatchFile(Handle handle) = 0;
  virtual bool Unchanged(Watch watch, Handle handle) = 0;
  // Ends a watch (kNoWatch and a watch already ended are passed over).
  virtual void EndWatch(Watch watch) = 0;

  // ---- The self-check ----
  // What this process may do with the file `name` reaches (links
  // followed) and with the directory that holds it, who owns them and how,
  // and who this process is, for the line that says how to mend a refusal:
  // found without opening anything for writing and without changing
  // anything (a read lease tried is given back at once). kNone also for a
  // missing file (check->exists false); kPathNotFound when a directory on
  // the way is missing; kLinkRefused for a link another user could have
  // planted.
  virtual Fault CheckAccess(const std::string& name, AccessCheck* check) = 0;
};

}  // namespace tavelo::host
