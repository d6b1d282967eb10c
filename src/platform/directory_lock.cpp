#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace tavelo::platform {

namespace {

int OpenDirectory(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The whole of a file of /proc (its size reads as 0, so it is read to its end).
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The parent of process `pid` from /proc/<pid>/stat (the field after the
// state, which follows the command name in parentheses); 0 when unknown.
int ParentOf(int pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int parent = 0;
  if (!(rest >> state >> parent)) return 0;
  return parent;
}

}  // namespace

int FlockHolderIn(std::string_view procLocks, unsigned major, unsigned minor,
                  unsigned long long inode) {
  std::size_t at = 0;
  while (at < procLocks.size()) {
    std::size_t end = procLocks.find('\n', at);
    if (end == std::string_view::npos) end = procLocks.size();
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream line{std::string(procLocks.substr(at, end - at))};
    at = end + 1;
    std::string id, type, kind, mode, pid, where;
    if (!(line >> id >> type) || type == "->" || type != "FLOCK") continue;
    if (!(line >> kind >> mode >> pid >> where)) continue;
    unsigned ma = 0, mi = 0;
    unsigned long long ino = 0;
    char tail = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &ma, &mi, &ino, &tail) != 3) continue;
    if (ma != major || mi != minor || ino != inode) continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder > 0) return static_cast<int>(holder);
  }
  return 0;
}

bool IsAncestorProcess(int pid) {
  if (pid <= 0) return false;
  int p = getppid();
  // A bound on the walk: a chain longer than this is no chain of parents.
  for (int depth = 0; depth < 256 && p > 0; ++depth) {
    if (p == pid) return true;
    if (p == 1) return false;
    p = ParentOf(p);
  }
  return false;
}

DirectoryLocks::~DirectoryLocks() {
  for (const Held& h : held_) close(h.fd);
}

Fault DirectoryLocks::Take(const std::string& path, int* holder) {
  *holder = 0;
  const int fd = OpenDirectory(path);
  if (fd < 0) return Fault::kNone;  // no directory to lock: nothing is said
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Fault::kNone;
  }
  const FileId id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  for (const Held& h : held_) {
    if (h.id == id) {  // ours already: a second lock would meet the first
      close(fd);
      return Fault::kNone;
    }
  }
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    held_.push_back({fd, id});
    return Fault::kNone;
  }
  const int error = errno;
  close(fd);
  // ENOLCK, EOPNOTSUPP, EBADF (an NFS flock needs a file open for
  // writing)...: the file system cannot lock here, and nothing is said.
  if (error != EWOULDBLOCK) return Fault::kNone;
  const int pid = FlockHolderIn(ReadProcFile("/proc/locks"), major(st.st_dev), minor(st.st_dev),
                                static_cast<unsigned long long>(st.st_ino));
  if (IsAncestorProcess(pid)) return Fault::kNone;
  *holder = pid;
  return Fault::kSharingViolation;
}

}  // namespace tavelo::platform
