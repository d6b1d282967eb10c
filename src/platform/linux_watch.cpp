// Change watches on Linux, by inotify. The watch is set on the file open on
// the handle itself (through its /proc/self/fd entry), not on whatever the
// name reaches now, and before the reads it is to cover. Any write,
// truncation, attribute change (a removal or a rename over the file lowers
// its link count), rename or removal of the file queues an event; a full
// event queue counts as a change of every file watched. Unchanged also
// asks that the handle given reaches the watched file itself (the same
// device and inode). File times prove nothing: a write right after a read,
// within one clock tick, leaves them as they were.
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
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "platform/linux_file_systems.h"
#include "platform/linux_host.h"

namespace tavelo::platform {

namespace {

constexpr uint32_t kChangeEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

struct Watched {
  int wd = -1;  // the kernel's watch descriptor
  FileId file;
  bool seenChange = false;
};

// The watches of the process: one inotify descriptor for all of them.
class Watches {
 public:
  // `fd` is open on the file `file`.
  Watch Add(int fd, const FileId& file) {
    if (!Ready() || !WatchableFileSystem(fd)) return kNoWatch;
    Drain();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int wd = inotify_add_watch(inotify_, path.c_str(), kChangeEvents);
    if (wd < 0) return kNoWatch;
    const Watch id = next_++;
    watches_[id] = {wd, file, false};
    ++users_[wd];
    return id;
  }

  bool Unchanged(Watch id, const FileId& file) {
    auto it = watches_.find(id);
    if (it == watches_.end() || !(it->second.file == file)) return false;
    Drain();
    return !it->second.seenChange;
  }

  void End(Watch id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    const int wd = it->second.wd;
    watches_.erase(it);
    Release(wd);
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
  // watch on a file already watched gives the same descriptor).
  void Release(int wd) {
    auto u = users_.find(wd);
    if (u != users_.end() && --u->second > 0) return;
    if (u != users_.end()) users_.erase(u);
    inotify_rm_watch(inotify_, wd);
  }

  void Mark(int wd) {
    for (auto& [id, w] : watches_) {
      if (wd < 0 || w.wd == wd) w.seenChange = true;
    }
  }

  // Takes every event queued so far and marks the watches it concerns.
  void Drain() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = read(inotify_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EAGAIN: nothing queued. Any other failure leaves us blind.
        if (n == 0 || errno != EAGAIN) Mark(-1);
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflowed queue lost events of any file; a watch the kernel
        // dropped (IN_IGNORED) can report nothing more.
        Mark((e->mask & IN_Q_OVERFLOW) ? -1 : e->wd);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  int inotify_ = -1;
  bool failed_ = false;
  std::map<Watch, Watched> watches_;
  std::map<int, int> users_;  // watches of ours by kernel watch descriptor
  Watch next_ = 1;
};

Watches& ProcessWatches() {
  static Watches* watches = new Watches;  // lives as long as the process
  return *watches;
}

}  // namespace

Watch LinuxHost::WatchFile(Handle handle) {
  const int fd = RegularFileDescriptor(handle);
  FileId file;
  if (fd < 0 || Identify(handle, &file) != Fault::kNone) return kNoWatch;
  return ProcessWatches().Add(fd, file);
}

bool LinuxHost::Unchanged(Watch watch, Handle handle) {
  FileId file;
  if (watch == kNoWatch || RegularFileDescriptor(handle) < 0 ||
      Identify(handle, &file) != Fault::kNone) {
    return false;
  }
  return ProcessWatches().Unchanged(watch, file);
}

void LinuxHost::EndWatch(Watch watch) {
  if (watch != kNoWatch) ProcessWatches().End(watch);
}

}  // namespace tavelo::platform
