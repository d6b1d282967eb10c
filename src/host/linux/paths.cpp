#include "host/linux/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace tavelo::host {

namespace {

std::string Join(const std::string& base, std::string_view component) {
  if (base.empty()) return std::string(component);
  if (base.back() == '/') return base + std::string(component);
  return base + "/" + std::string(component);
}

// A directory as it stood before a look through it: the same directory,
// and nothing made, removed or renamed in it since (which moves its
// modification and change times).
struct DirectoryStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

DirectoryStamp StampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The last look that found no case variant: a name asked for again soon
// after it, while its directory stands as it stood before that look, is
// missing still, and the directory is not read a second time (the start
// asks for a missing log's name twice: the check of the report name, then
// its open). Only for a moment: a file system that stamps times by the
// clock's tick can give a change made in the same tick as the one before
// it the same time, so the stamp alone proves nothing for long. (A file
// made in that moment could as well have come between the look and the
// create that follows it.)
constexpr int64_t kMissingForNs = 100'000'000;

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
struct MissingName {
  std::string directory;
  std::string component;
  DirectoryStamp stamp;
  int64_t lookedNs = 0;  // the monotonic clock at the look
};
std::optional<MissingName> lastMissing;

// The single entry of `directory` that differs from `component` only in
// case; empty when there is none or more than one.
std::string FindCaseVariant(const std::string& directory, std::string_view component) {
  const char* path = directory.empty() ? "." : directory.c_str();
  struct stat st;
  if (lastMissing && lastMissing->directory == directory && lastMissing->component == component &&
      MonotonicNs() - lastMissing->lookedNs < kMissingForNs && stat(path, &st) == 0 &&
      StampOf(st) == lastMissing->stamp) {
    return {};
  }
  lastMissing.reset();
  const int64_t looked = MonotonicNs();
  DIR* dir = opendir(path);
  if (dir == nullptr) return {};
  // Stamped before the look: a change during it moves the times.
  const bool stamped = fstat(dirfd(dir), &st) == 0;
  std::string found;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (SameIgnoringCase(e->d_name, component)) {
      found = e->d_name;
      ++count;
    }
  }
  closedir(dir);
  if (count == 0 && stamped) {
    lastMissing = MissingName{directory, std::string(component), StampOf(st), looked};
  }
  return count == 1 ? found : std::string();
}

}  // namespace

ResolvedName ResolveName(std::string_view name) {
  const std::vector<std::string> parts = SplitName(name);
  ResolvedName r;
  std::string base = (!name.empty() && IsNameSeparator(name[0])) ? "/" : "";
  if (parts.empty()) {
    r.path = base.empty() ? "." : base;
    r.found = true;
    return r;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string candidate = Join(base, parts[i]);
    struct stat st;
    bool found = false;
    if (fstatat(AT_FDCWD, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = true;
    } else if (errno == ENAMETOOLONG) {
      r.fault = FaultWithErrno(Fault::kNameTooLong, ENAMETOOLONG);
      return r;
    } else if (errno == ENOENT) {
      std::string variant = FindCaseVariant(base, parts[i]);
      if (!variant.empty()) {
        candidate = Join(base, variant);
        found = true;
      }
    } else if (!last) {
      // Refused (a directory without search permission, say): the system
      // call on the whole path reports it.
      base = candidate;
      continue;
    }
    if (last) {
      r.path = std::move(candidate);
      r.found = found;
      return r;
    }
    if (!found || stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      r.fault = FaultWithErrno(Fault::kPathNotFound, found ? ENOTDIR : ENOENT);
      return r;
    }
    base = std::move(candidate);
  }
  return r;
}

namespace {

// realpath(), "" when it fails.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

}  // namespace

std::string AbsolutePathOf(std::string_view name) {
  const ResolvedName r = ResolveName(name);
  const std::string& path = r.path.empty() ? std::string(name) : r.path;
  if (std::string real = RealPath(path.empty() ? "." : path); !real.empty()) return real;
  const std::size_t cut = path.rfind('/');
  const std::string directory = cut == std::string::npos ? "."
                                : cut == 0               ? "/"
                                                         : path.substr(0, cut);
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  if (std::string real = RealPath(directory); !real.empty()) {
    return real == "/" ? "/" + leaf : real + "/" + leaf;
  }
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

namespace {

// The program is single-threaded; the host asks this right after the call
// that failed.
SystemError recorded;

Fault FaultOfCode(int error) {
  switch (error) {
    case 0: return Fault::kNone;
    case ENOENT: return Fault::kNotFound;
    case ENOTDIR:
    case ELOOP: return Fault::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return Fault::kAccessDenied;
    case EAGAIN: return Fault::kLockViolation;  // a mandatory lock on the bytes
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Fault::kDiskFull;
    case EROFS: return Fault::kWriteProtected;
    case EMFILE:
    case ENFILE: return Fault::kTooManyFiles;
    case ENAMETOOLONG: return Fault::kNameTooLong;
    case ENXIO:
    case ENODEV: return Fault::kNoDevice;
    default: return Fault::kIo;
  }
}

}  // namespace

Fault FaultWithErrno(Fault fault, int error) {
  if (error != 0) {
    ++recorded.count;
    recorded.code = error;
    recorded.message.clear();
    recorded.finding = error == EMFILE   ? Finding::kProcessFileLimit
                       : error == ENFILE ? Finding::kSystemFileLimit
                                         : Finding::kNone;
  }
  return fault;
}

Fault FaultWithFinding(Fault fault, Finding finding) {
  ++recorded.count;
  recorded.code = 0;
  recorded.finding = finding;
  recorded.message.clear();
  return fault;
}

Fault FaultWithMessage(Fault fault, std::string message) {
  ++recorded.count;
  recorded.code = 0;
  recorded.finding = Finding::kNone;
  recorded.message = std::move(message);
  return fault;
}

Fault FaultOfErrno(int error) { return FaultWithErrno(FaultOfCode(error), error); }

SystemError RecordedSystemError() { return recorded; }

}  // namespace tavelo::host
