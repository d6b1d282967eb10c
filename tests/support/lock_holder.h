// Another process holding a lock on a file, for the tests of the lock
// checks: a forked child takes the lock, says so through a pipe and keeps it
// until the holder is destroyed. A StepLocker is a child that opens, locks,
// writes and unlocks a file one step at a time, as the test asks.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tavelo::host {

enum class LockKind : uint8_t {
  kOfdWrite,
  kOfdRead,
  kPosixWrite,
  kPosixRead,
  kFlockExclusive,
  kFlockShared,
  kLockf,  // lockf(F_TLOCK): a POSIX write lock from the file position
};

inline const char* LockKindName(LockKind k) {
  switch (k) {
    case LockKind::kOfdWrite: return "OFD write";
    case LockKind::kOfdRead: return "OFD read";
    case LockKind::kPosixWrite: return "POSIX write";
    case LockKind::kPosixRead: return "POSIX read";
    case LockKind::kFlockExclusive: return "flock LOCK_EX";
    case LockKind::kFlockShared: return "flock LOCK_SH";
    case LockKind::kLockf: return "lockf";
  }
  return "?";
}

class LockHolder {
 public:
  // Locks bytes [start, start + length) (length 0: to the end; flock: the
  // whole file). held() tells whether the child took the lock.
  LockHolder(const std::string& path, LockKind kind, int64_t start = 0, int64_t length = 0) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const char ok = Take(path, kind, start, length) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 'n';
    if (pid_ > 0 && read(ready[0], &c, 1) == 1) held_ = c == 'y';
    close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }

 private:
  static bool Take(const std::string& path, LockKind kind, int64_t start, int64_t length) {
    // A reader takes its shared lock on a file it opened for reading only:
    // a file open for writing is one being written, lock or no lock.
    const bool reads = kind == LockKind::kFlockShared || kind == LockKind::kPosixRead ||
                       kind == LockKind::kOfdRead;
    const int fd = open(path.c_str(), reads ? O_RDONLY : O_RDWR);
    if (fd < 0) return false;
    if (kind == LockKind::kFlockExclusive) return flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (kind == LockKind::kFlockShared) return flock(fd, LOCK_SH | LOCK_NB) == 0;
    if (kind == LockKind::kLockf) {
      return lseek(fd, static_cast<off_t>(start), SEEK_SET) == static_cast<off_t>(start) &&
             lockf(fd, F_TLOCK, static_cast<off_t>(length)) == 0;
    }
    struct flock fl = {};
    fl.l_type = (kind == LockKind::kOfdWrite || kind == LockKind::kPosixWrite) ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    const bool ofd = kind == LockKind::kOfdWrite || kind == LockKind::kOfdRead;
    return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0;
  }

  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// A child process that works on one file step by step: each Do() sends one
// step and waits for the child's answer (true: the step succeeded).
//   'o' opens the file for reading and writing (the descriptor is kept)
//   'x' flock(LOCK_EX | LOCK_NB) on it
//   'u' flock(LOCK_UN)
//   'w' writes one byte at the end of the file
class StepLocker {
 public:
  explicit StepLocker(const std::string& path) {
    int steps[2], answers[2];
    if (pipe(steps) != 0) return;
    if (pipe(answers) != 0) {
      close(steps[0]);
      close(steps[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(steps[1]);
      close(answers[0]);
      int fd = -1;
      char step;
      while (read(steps[0], &step, 1) == 1) {
        bool ok = false;
        switch (step) {
          case 'o': ok = (fd = open(path.c_str(), O_RDWR)) >= 0; break;
          case 'x': ok = flock(fd, LOCK_EX | LOCK_NB) == 0; break;
          case 'u': ok = flock(fd, LOCK_UN) == 0; break;
          case 'w': ok = lseek(fd, 0, SEEK_END) >= 0 && write(fd, "+", 1) == 1; break;
          default: break;
        }
        const char answer = ok ? 'y' : 'n';
        if (write(answers[1], &answer, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(steps[0]);
    close(answers[1]);
    steps_ = steps[1];
    answers_ = answers[0];
  }
  ~StepLocker() {
    if (steps_ >= 0) close(steps_);
    if (answers_ >= 0) close(answers_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  StepLocker(const StepLocker&) = delete;
  StepLocker& operator=(const StepLocker&) = delete;

  bool Do(char step) {
    char answer = 'n';
    return steps_ >= 0 && write(steps_, &step, 1) == 1 && read(answers_, &answer, 1) == 1 &&
           answer == 'y';
  }

 private:
  pid_t pid_ = -1;
  int steps_ = -1;
  int answers_ = -1;
};

}  // namespace tavelo::host
