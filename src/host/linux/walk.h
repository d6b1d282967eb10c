// Names walked one component at a time, so that a symbolic link that another
// user could have planted is never followed. Run as root on a board whose
// directory belongs to the BBS's user, that user could otherwise point
// TAVELO.dat, the log or mail.mb at any file of the system and have the
// monitor rewrite it.
//
// The rule is the kernel's protected_symlinks one, made strict: a symbolic
// link met anywhere in a name is followed only when its owner is the
// process's effective user, or is the owner of the file it leads to (each
// link of a chain in turn, against the file at the end of the chain). A
// dangling link of another user is not followed either: following it could
// create a file where it leads; nor is a link with a second name in a
// directory of another owner than the link's (it could be one of root's
// links, linked in where protected_hardlinks is off). And a file that is
// written and has more than
// one name (a hard link) is refused unless the process's user owns it and
// the directory that holds the name: the other name could lie anywhere.
//
// Every step opens the object it checks (O_PATH, O_NOFOLLOW) and goes on
// from that descriptor, so that a link swapped in between a check and the
// next step is met as a link, never followed unchecked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "host/types.h"

namespace tavelo::host {

// A descriptor that is closed when the object goes. AT_FDCWD (the working
// directory) is held like any other and never closed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0 || fd_ == kWorkingDirectory; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  static constexpr int kWorkingDirectory = -100;  // AT_FDCWD

 private:
  int fd_ = -1;
};

// Where a walk ended: the directory that holds the last name (a descriptor
// for *at calls), that name in it, and what the name is when it exists.
// With the last link followed this is the file at the end of the chain.
struct WalkEnd {
  UniqueFd directory;
  std::string leaf;
  bool exists = false;
  struct stat st {};
};

// Walks `path` (each component spelt as on the disk; "/" separates; a
// leading "/" starts at the root, anything else in the working directory).
// Links on the way are followed by the rule above; a link as the last
// component too when followLast is set. Faults: kLinkRefused (the finding
// kForeignLink recorded), kPathNotFound (a directory on the way is missing
// or no directory, or too many links), kAccessDenied (a directory that may
// not be searched), kNameTooLong. A last name that does not exist is no
// fault: *end says so.
Fault WalkName(const std::string& path, bool followLast, WalkEnd* end);

// An open by the walk's rules: kNone with fd >= 0, or with fd -1 and the
// final open's errno in `error` (ELOOP: the last name is a link and was not
// to be followed); any other fault is the walk's, or kLinkRefused for a
// file opened for writing that has more than one name.
struct WalkedOpen {
  Fault fault = Fault::kNone;
  int fd = -1;
  int error = 0;
};
// `mode` is that of a file O_CREAT makes.
WalkedOpen OpenWalking(const std::string& path, int flags, bool followLast, mode_t mode = 0);

// kNone when the file `st` (a name in `directory`) may be written: a regular
// file with one name, or with more names when the process's user owns it
// and the directory. Else kLinkRefused, the finding kForeignSecondName
// recorded.
Fault CheckSecondNames(const struct stat& st, int directory);

// What a file of this mode is, where a regular file must be: kFifo,
// kCharacterDevice, kBlockDevice, kSocket, kDirectory; kNone for a regular
// file (and a link).
Finding KindOfFile(mode_t mode);

// The identity of the file a stat describes.
inline FileId IdOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace tavelo::host
