#include "platform/file_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavelo::platform {

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "fd:01:1234567": major and minor in hexadecimal, the inode in decimal.
bool ParseFileField(std::string_view field, unsigned* major, unsigned* minor, uint64_t* inode) {
  const std::string s(field);
  char* end = nullptr;
  const unsigned long ma = std::strtoul(s.c_str(), &end, 16);
  if (*end != ':') return false;
  const unsigned long mi = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return false;
  const unsigned long long in = std::strtoull(end + 1, &end, 10);
  if (*end != '\0') return false;
  *major = static_cast<unsigned>(ma);
  *minor = static_cast<unsigned>(mi);
  *inode = in;
  return true;
}

bool ReadWhole(const char* path, std::string* out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// /proc/locks, read through one descriptor kept open for the whole run: a
// positioned read from its start gives the list as it stands now, and (as
// for every seq_file) a read that comes back short has reached its end.
// The text is left in a buffer kept for the next reading, *text pointing
// into it.
bool ReadProcLocks(std::string_view* text) {
  static int fd = -2;
  static std::string buffer;
  if (fd == -2) fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t at = 0;
  while (fd >= 0) {
    if (buffer.size() < at + kChunk) buffer.resize(at + kChunk);
    const ssize_t n = pread(fd, buffer.data() + at, kChunk, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    at += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < kChunk) {
      *text = std::string_view(buffer.data(), at);
      return true;
    }
  }
  buffer.clear();
  if (!ReadWhole("/proc/locks", &buffer)) return false;
  *text = buffer;
  return true;
}

bool FcntlConflicts(int fd, bool forWrite, int64_t start, int64_t length) {
  struct flock fl = {};
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
  if (errno != EINVAL) return false;
  // A file system without open-file-description locks: the POSIX test
  // sees the other processes' locks as well.
  fl = {};
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (fcntl(fd, F_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
  return false;
}

}  // namespace

bool FlockConflicts(std::string_view procLocks, unsigned major, unsigned minor, uint64_t inode,
                    bool forWrite) {
  std::size_t start = 0;
  while (start < procLocks.size()) {
    std::size_t end = procLocks.find('\n', start);
    if (end == std::string_view::npos) end = procLocks.size();
    const std::vector<std::string_view> w = Words(procLocks.substr(start, end - start));
    start = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiting lock has
    // "->" after the number.
    if (w.size() < 6 || w[1] != "FLOCK") continue;
    unsigned ma = 0, mi = 0;
    uint64_t in = 0;
    if (!ParseFileField(w[5], &ma, &mi, &in)) continue;
    if (ma != major || mi != minor || in != inode) continue;
    if (forWrite || w[3] == "WRITE") return true;
  }
  return false;
}

bool LockedByOther(int fd, bool forWrite, int64_t start, int64_t length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FcntlConflicts(fd, forWrite, start, length);
  const FileId id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return LockedByOther(fd, id, forWrite, start, length);
}

bool LockedByOther(int fd, const FileId& id, bool forWrite, int64_t start, int64_t length) {
  if (FcntlConflicts(fd, forWrite, start, length)) return true;
  std::string_view locks;
  if (!ReadProcLocks(&locks)) return false;
  const auto device = static_cast<dev_t>(id.device);
  return FlockConflicts(locks, major(device), minor(device), id.inode, forWrite);
}

}  // namespace tavelo::platform
