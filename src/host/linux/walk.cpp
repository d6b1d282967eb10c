#include "host/linux/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "host/linux/paths.h"

namespace tavelo::host {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

static_assert(UniqueFd::kWorkingDirectory == AT_FDCWD);

// As the kernel's own limit of links in one name.
constexpr int kMaxLinks = 40;
// A file swapped under the walk between its check and its open is walked
// again; a name that changes every time is refused.
constexpr int kRaceRetries = 8;

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The object itself, never what it leads to: a link is opened as a link,
// a FIFO or device is not opened for a transfer (no side effects).
int OpenObject(int dir, const char* name) { return OpenAtRetrying(dir, name, O_PATH | O_NOFOLLOW); }

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The link's target, or "" when it cannot be read.
std::string ReadLink(int linkFd) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(linkFd, "", target.data(), target.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A fault of an open along the walk.
Fault WalkFault(int error) {
  switch (error) {
    case ENOTDIR:
    case ELOOP: return FaultWithErrno(Fault::kPathNotFound, error);
    default: return FaultOfErrno(error);
  }
}

// What a name reaches: the directory that holds it, the name, the object
// itself (O_PATH) and what it is.
struct Reached {
  UniqueFd directory;
  std::string leaf;
  UniqueFd object;
  bool exists = false;
  struct stat st {};
};

class Walker {
 public:
  Walker() = default;

  // The start of a name: the root for "/...", else the working directory.
  static Fault Start(std::string_view path, UniqueFd* start) {
    if (path.empty() || path[0] != '/') {
      *start = UniqueFd(UniqueFd::kWorkingDirectory);
      return Fault::kNone;
    }
    const int fd = OpenAtRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (fd < 0) return FaultOfErrno(errno);
    *start = UniqueFd(fd);
    return Fault::kNone;
  }

  // Walks every component of `path` but the last from `start`: each must
  // reach a directory, links followed by the rule. *directory holds the
  // last component, *leaf is it ("." when the path has none).
  Fault ToParent(UniqueFd start, std::string_view path, UniqueFd* directory, std::string* leaf) {
    const std::vector<std::string_view> parts = Components(path);
    UniqueFd current = std::move(start);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == ".") continue;
      Reached step;
      if (Fault f = Follow(std::move(current), std::string(parts[i]), &step); f != Fault::kNone) {
        return f;
      }
      if (!step.exists) return FaultWithErrno(Fault::kPathNotFound, ENOENT);
      if (!S_ISDIR(step.st.st_mode)) return FaultWithErrno(Fault::kPathNotFound, ENOTDIR);
      current = std::move(step.object);
    }
    *directory = std::move(current);
    *leaf = parts.empty() ? std::string(".") : std::string(parts.back());
    return Fault::kNone;
  }

  // What `leaf` in `directory` reaches; a link is followed (each link of a
  // chain checked against the file at its end). A missing name is no
  // fault: *out says it does not exist.
  Fault Follow(UniqueFd directory, std::string leaf, Reached* out) {
    const int fd = OpenObject(directory.get(), leaf.c_str());
    if (fd < 0) {
      if (errno != ENOENT) return WalkFault(errno);
      out->directory = std::move(directory);
      out->leaf = std::move(leaf);
      out->exists = false;
      return Fault::kNone;
    }
    UniqueFd object(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return FaultOfErrno(errno);
    if (!S_ISLNK(st.st_mode)) {
      out->directory = std::move(directory);
      out->leaf = std::move(leaf);
      out->object = std::move(object);
      out->exists = true;
      out->st = st;
      return Fault::kNone;
    }
    if (--links_ < 0) return FaultWithErrno(Fault::kPathNotFound, ELOOP);
    // A link with a second name may have been linked in from anywhere by
    // whoever owns the directory (where protected_hardlinks is off, even
    // one of root's links): it counts as that owner's unless the two agree.
    if (st.st_nlink > 1) {
      struct stat holder;
      if (fstatat(directory.get(), "", &holder, AT_EMPTY_PATH) != 0 || holder.st_uid != st.st_uid) {
        return FaultWithFinding(Fault::kLinkRefused, Finding::kForeignLink);
      }
    }
    // The target is read from the link opened above, so it is the target
    // of the link whose owner was just taken.
    const std::string target = ReadLink(fd);
    if (target.empty()) return FaultWithErrno(Fault::kPathNotFound, ENOENT);
    UniqueFd start;
    if (target[0] == '/') {
      if (Fault f = Start(target, &start); f != Fault::kNone) return f;
    } else {
      start = std::move(directory);
    }
    UniqueFd targetDirectory;
    std::string targetLeaf;
    if (Fault f = ToParent(std::move(start), target, &targetDirectory, &targetLeaf);
        f != Fault::kNone) {
      return f;
    }
    Reached end;
    if (Fault f = Follow(std::move(targetDirectory), std::move(targetLeaf), &end);
        f != Fault::kNone) {
      return f;
    }
    if (st.st_uid != Euid() && (!end.exists || end.st.st_uid != st.st_uid)) {
      return FaultWithFinding(Fault::kLinkRefused, Finding::kForeignLink);
    }
    *out = std::move(end);
    return Fault::kNone;
  }

 private:
  // The process's user, asked only when a link is met: a walk without one
  // (every walk of a board without links) makes no call for it.
  uid_t Euid() {
    if (!euid_) euid_ = geteuid();
    return *euid_;
  }

  std::optional<uid_t> euid_;
  int links_ = kMaxLinks;
};

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

}  // namespace

Fault CheckSecondNames(const struct stat& st, int directory) {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return Fault::kNone;
  const uid_t euid = geteuid();
  struct stat holder;
  if (st.st_uid == euid && fstatat(directory, "", &holder, AT_EMPTY_PATH) == 0 &&
      holder.st_uid == euid) {
    return Fault::kNone;
  }
  return FaultWithFinding(Fault::kLinkRefused, Finding::kForeignSecondName);
}

Finding KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return Finding::kFifo;
  if (S_ISCHR(mode)) return Finding::kCharacterDevice;
  if (S_ISBLK(mode)) return Finding::kBlockDevice;
  if (S_ISSOCK(mode)) return Finding::kSocket;
  if (S_ISDIR(mode)) return Finding::kDirectory;
  return Finding::kNone;
}

Fault WalkName(const std::string& path, bool followLast, WalkEnd* end) {
  Walker walker;
  UniqueFd start;
  if (Fault f = Walker::Start(path, &start); f != Fault::kNone) return f;
  UniqueFd directory;
  std::string leaf;
  if (Fault f = walker.ToParent(std::move(start), path, &directory, &leaf); f != Fault::kNone) {
    return f;
  }
  if (!followLast) {
    end->exists = fstatat(directory.get(), leaf.c_str(), &end->st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!end->exists && errno != ENOENT) return WalkFault(errno);
    end->directory = std::move(directory);
    end->leaf = std::move(leaf);
    return Fault::kNone;
  }
  Reached reached;
  if (Fault f = walker.Follow(std::move(directory), std::move(leaf), &reached); f != Fault::kNone) {
    return f;
  }
  end->directory = std::move(reached.directory);
  end->leaf = std::move(reached.leaf);
  end->exists = reached.exists;
  end->st = reached.st;
  return Fault::kNone;
}

WalkedOpen OpenWalking(const std::string& path, int flags, bool followLast, mode_t mode) {
  for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
    Walker walker;
    UniqueFd start;
    if (Fault f = Walker::Start(path, &start); f != Fault::kNone) return {f};
    UniqueFd directory;
    std::string leaf;
    if (Fault f = walker.ToParent(std::move(start), path, &directory, &leaf); f != Fault::kNone) {
      return {f};
    }
    // The usual case, a name that is no link: one open.
    int fd = OpenAtRetrying(directory.get(), leaf.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) {
      struct stat st;
      if (Writes(flags) && fstat(fd, &st) == 0) {
        if (Fault f = CheckSecondNames(st, directory.get()); f != Fault::kNone) {
          close(fd);
          return {f};
        }
      }
      return {Fault::kNone, fd};
    }
    if (errno != ELOOP || !followLast) return {Fault::kNone, -1, errno};
    // The last name is a link: followed by the rule, and the file at its
    // end opened and proved to be the one checked.
    Reached end;
    if (Fault f = walker.Follow(std::move(directory), leaf, &end); f != Fault::kNone) return {f};
    if (!end.exists) return {Fault::kNone, -1, ENOENT};
    fd = OpenAtRetrying(end.directory.get(), end.leaf.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == ELOOP) continue;  // a link put there since the check
      return {Fault::kNone, -1, errno};
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != end.st.st_dev || st.st_ino != end.st.st_ino) {
      close(fd);
      continue;
    }
    if (Writes(flags)) {
      if (Fault f = CheckSecondNames(st, end.directory.get()); f != Fault::kNone) {
        close(fd);
        return {f};
      }
    }
    return {Fault::kNone, fd};
  }
  return {FaultWithFinding(Fault::kLinkRefused, Finding::kForeignLink)};
}

}  // namespace tavelo::host
