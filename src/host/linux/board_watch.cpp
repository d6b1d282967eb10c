#include "host/linux/board_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "host/linux/file_system_kinds.h"
#include "host/linux/io.h"
#include "host/linux/paths.h"
#include "host/name_rules.h"

namespace tavelo::host {

namespace {

// Every way a file in the directory can change: created, written (and
// closed after writing), truncated (IN_MODIFY), its attributes changed,
// renamed to or from, removed; and the directory itself going.
constexpr uint32_t kBoardEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;

// An event that counts: one of a board file, one of the directory itself,
// or a lost queue, after which anything may have changed.
bool Counts(const inotify_event& e) {
  if (e.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
    return true;
  }
  if (e.len == 0) return false;  // the directory's own attributes
  return IsBoardFileName(std::string_view(e.name));
}

}  // namespace

BoardWatches::~BoardWatches() {
  for (auto& [id, state] : watches_) close(state.fd);
}

Fault BoardWatches::Add(const std::string& path, BoardWatch* watch) {
  *watch = BoardWatch{};
  const int dir = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (dir < 0)
    return errno == ENOENT || errno == ENOTDIR ? Fault::kPathNotFound : FaultOfErrno(errno);
  watch->trusted = WatchableFileSystem(dir);
  close(dir);
  watch->fileSystem = FileSystemTypeOf(path);
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0)
    return errno == EMFILE || errno == ENFILE ? Fault::kTooManyFiles : FaultOfErrno(errno);
  if (inotify_add_watch(fd, path.c_str(), kBoardEvents) < 0) {
    const int error = errno;
    close(fd);
    if (error == ENOSPC) return Fault::kTooManyFiles;  // the limit of watches
    return error == ENOENT || error == ENOTDIR ? Fault::kPathNotFound : FaultOfErrno(error);
  }
  watch->id = next_++;
  watch->descriptor = fd;
  watches_[watch->id] = State{fd, false};
  return Fault::kNone;
}

void BoardWatches::Drain(State& state) {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(state.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: all read
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (Counts(*e)) state.waiting = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// A take right after a look for a waiting change that read the queue, and
// a look for one right after a take, rest on that read: the wait reads the
// queue once when it wakes (the look, then the take), and not again before
// it sleeps. Whatever came since that read is still queued, so the
// descriptor the wait sleeps on wakes it at once, and the next look reads
// it: nothing is lost, it only counts from that look on.
bool BoardWatches::Take(const BoardWatch& watch) {
  auto it = watches_.find(watch.id);
  if (it == watches_.end()) return false;
  State& state = it->second;
  if (state.last != Last::kWaitingRead) Drain(state);
  state.last = Last::kTake;
  const bool came = state.waiting;
  state.waiting = false;
  return came;
}

bool BoardWatches::Waiting(const BoardWatch& watch) {
  auto it = watches_.find(watch.id);
  if (it == watches_.end()) return false;
  State& state = it->second;
  if (state.last == Last::kTake) {
    state.last = Last::kWaitingRested;
  } else {
    Drain(state);
    state.last = Last::kWaitingRead;
  }
  return state.waiting;
}

void BoardWatches::End(const BoardWatch& watch) {
  auto it = watches_.find(watch.id);
  if (it == watches_.end()) return;
  close(it->second.fd);
  watches_.erase(it);
}

}  // namespace tavelo::host
