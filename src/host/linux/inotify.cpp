// Change watches on Linux, by inotify. The watch is set on the file open on
// the handle itself (through its /proc/self/fd entry), not on whatever the
// name reaches now, and before the reads it is to cover. Any write,
// truncation, attribute change (a removal or a rename over the file lowers
// its link count), rename or removal of the file queues an event; a full
// event queue counts as a change of every file watched. Unchanged also
// asks that the handle given reaches the watched file itself (the same
// device and inode). File times prove nothing: a write right after a read,
// within one clock tick, leaves them as they were. The Linux host's own
// proof for a file it keeps open counts any process's open of the file too
// (a program that wants a flock lock on a file opens it first).
//
// inotify sees what passes through this machine's kernel, so files on
// network and user-space file systems are not watched: the host then
// cannot prove anything and the caller reads the file again. Overlayfs is
// watched: a write through the merged mount reaches the watch, also the
// first one, which copies the file up from a lower layer (the merged file
// keeps its inode, and with it the watch). Nor does the kernel report
// stores through a shared memory mapping of the file, or writes by
// asynchronous I/O (io_submit): the caller that relies on a watch also
// compares the file's length, and reads the file afresh in every cycle.
#include "host/linux/inotify.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "host/linux/file_system_kinds.h"
#include "host/linux/files.h"

namespace tavelo::host {

namespace {

constexpr uint32_t kChangeEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

uint32_t EventsOf(WatchFor what) {
  return what == WatchFor::kChangesAndOpens ? kChangeEvents | IN_OPEN : kChangeEvents;
}

struct Watched {
  int wd = -1;  // the kernel's watch descriptor
  FileId file;
  uint32_t events = 0;  // the events that count against this watch
  bool seenChange = false;
};

// The watches of the process: one inotify descriptor for all of them. The
// kernel keeps one watch per file and descriptor, which reports the events
// any watch of ours on that file asks for; each event counts only against
// the watches that ask for it.
class Watches {
 public:
  // `fd` is open on the file `file`.
  Watch Add(int fd, const FileId& file, uint32_t events) {
    if (!Ready() || !WatchableFileSystem(fd)) return kNoWatch;
    Drain();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // IN_MASK_ADD: the events the other watches of this file ask for stay.
    const int wd = inotify_add_watch(inotify_, path.c_str(), events | IN_MASK_ADD);
    if (wd < 0) return kNoWatch;
    const Watch id = next_++;
    watches_[id] = {wd, file, events, false};
    ++users_[wd];
    kernelEvents_[wd] |= events;
    return id;
  }

  bool Unchanged(Watch id, const FileId& file, bool look) {
    auto it = watches_.find(id);
    if (it == watches_.end() || !(it->second.file == file)) return false;
    if (look) Drain();
    return !it->second.seenChange;
  }

  void Restart(Watch id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second.seenChange = false;
  }

  uint64_t Looks() const { return looks_; }

  void End(Watch id, int fd) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    const int wd = it->second.wd;
    watches_.erase(it);
    Release(wd, fd);
  }

 private:
  bool Ready() {
    if (inotify_ < 0 && !failed_) {
      inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      failed_ = inotify_ < 0;
    }
    return inotify_ >= 0;
  }

  // The kernel watch goes when no watch of ours uses it any more (adding a
  // watch on a file already watched gives the same descriptor). While
  // others use it, it is narrowed to the events they ask for, when the
  // file can still be named through `fd`.
  void Release(int wd, int fd) {
    auto u = users_.find(wd);
    if (u != users_.end() && --u->second > 0) {
      uint32_t wanted = 0;
      for (const auto& [id, w] : watches_) {
        if (w.wd == wd) wanted |= w.events;
      }
      if (fd >= 0 && wanted != kernelEvents_[wd]) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (inotify_add_watch(inotify_, path.c_str(), wanted) == wd) kernelEvents_[wd] = wanted;
      }
      return;
    }
    if (u != users_.end()) users_.erase(u);
    kernelEvents_.erase(wd);
    inotify_rm_watch(inotify_, wd);
  }

  // An event of kernel watch `wd` (-1: of every watch) counts against the
  // watches of ours that ask for it; losing the watch counts against all.
  void Mark(int wd, uint32_t mask) {
    for (auto& [id, w] : watches_) {
      if (wd >= 0 && w.wd != wd) continue;
      if ((mask & (w.events | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW)) != 0) w.seenChange = true;
    }
  }

  // Takes every event queued so far and marks the watches it concerns.
  void Drain() {
    ++looks_;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN: nothing queued. Any other failure leaves us blind.
        if (n == 0 || errno != EAGAIN) Mark(-1, IN_Q_OVERFLOW);
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflowed queue lost events of any file; a watch the kernel
        // dropped (IN_IGNORED) can report nothing more.
        if (e->mask & IN_Q_OVERFLOW) {
          Mark(-1, IN_Q_OVERFLOW);
        } else {
          Mark(e->wd, e->mask);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  int inotify_ = -1;
  bool failed_ = false;
  std::map<Watch, Watched> watches_;
  std::map<int, int> users_;              // watches of ours by kernel watch descriptor
  std::map<int, uint32_t> kernelEvents_;  // the events each kernel watch reports
  Watch next_ = 1;
  uint64_t looks_ = 0;  // the reads of the queue so far
};

Watches& ProcessWatches() {
  static Watches* watches = new Watches;  // lives as long as the process
  return *watches;
}

}  // namespace

Watch AddProcessWatch(int fd, const FileId& file, WatchFor what) {
  return ProcessWatches().Add(fd, file, EventsOf(what));
}

bool ProcessWatchUnchanged(Watch watch, const FileId& file) {
  return watch != kNoWatch && ProcessWatches().Unchanged(watch, file, true);
}

bool ProcessWatchUnchangedAtLastLook(Watch watch, const FileId& file) {
  return watch != kNoWatch && ProcessWatches().Unchanged(watch, file, false);
}

uint64_t ProcessWatchLooks() { return ProcessWatches().Looks(); }

void RestartProcessWatch(Watch watch) {
  if (watch != kNoWatch) ProcessWatches().Restart(watch);
}

void EndProcessWatch(Watch watch, int fd) {
  if (watch != kNoWatch) ProcessWatches().End(watch, fd);
}

Watch LinuxFileSystem::WatchFile(Handle handle) {
  const int fd = RegularFileDescriptor(handle);
  FileId file;
  if (fd < 0 || Identify(handle, &file, nullptr) != Fault::kNone) return kNoWatch;
  return AddProcessWatch(fd, file, WatchFor::kChanges);
}

// Asked right after the check that the file kept open is still the base
// (StillOpenAs), which has just looked at the queue, the proof rests on
// that look: the two stand at the same moment, and one read serves both.
bool LinuxFileSystem::Unchanged(Watch watch, Handle handle) {
  FileId file;
  if (watch == kNoWatch || RegularFileDescriptor(handle) < 0 ||
      Identify(handle, &file, nullptr) != Fault::kNone) {
    return false;
  }
  if (LookedLastAt(handle)) return ProcessWatchUnchangedAtLastLook(watch, file);
  return ProcessWatchUnchanged(watch, file);
}

void LinuxFileSystem::EndWatch(Watch watch) { EndProcessWatch(watch, -1); }

}  // namespace tavelo::host
