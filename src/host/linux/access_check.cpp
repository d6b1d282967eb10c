#include "host/linux/access_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/linux/file_locks.h"
#include "host/linux/paths.h"
#include "host/linux/walk.h"

namespace tavelo::host {

namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group gr{};
  group* found = nullptr;
  if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// An access ACL holds more than the three entries the permission bits
// stand for.
bool HasAccessList(const std::string& path) {
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
  // The header (4 bytes) and three entries (8 bytes each) are what the
  // bits alone give.
  return size > 4 + 3 * 8;
}

Ownership OwnershipOf(const struct stat& st, const std::string& path) {
  return Ownership{.user = UserName(st.st_uid),
                   .group = GroupName(st.st_gid),
                   .mode = static_cast<uint32_t>(st.st_mode & 07777),
                   .accessList = HasAccessList(path)};
}

int Allowed(int directory, const char* name, int mode) {
  return faccessat(directory, name, mode, AT_EACCESS) == 0 ? 0 : errno;
}

std::string DirectoryOfPath(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// Room for a new file where the permissions let one be made: an inode
// (where the file system counts them) and a block, as this user may take
// them (root the reserved ones too); 0 when there is, or the system cannot
// tell.
int RoomForANewFile(int directory, const std::string& path) {
  struct statvfs fs;
  if (fstatvfs(directory, &fs) != 0 && statvfs(path.c_str(), &fs) != 0) return 0;
  const bool root = geteuid() == 0;
  const bool room = (fs.f_files == 0 || (root ? fs.f_ffree : fs.f_favail) > 0) &&
                    (root ? fs.f_bfree : fs.f_bavail) > 0;
  return room ? 0 : ENOSPC;
}

// A read lease taken on the file and given back at once: the test the
// monitor makes of each message text for a writer. A writer that has it
// open now (EAGAIN) shows that the lease itself is granted.
int LeaseOf(int directory, const std::string& leaf) {
  int fd;
  do {
    fd = openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int error = 0;
  if (TakeReadLease(fd)) {
    GiveBackLease(fd);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    error = errno;
  }
  close(fd);
  return error;
}

}  // namespace

ProcessIdentity ThisProcess() {
  ProcessIdentity p;
  p.user = UserName(geteuid());
  p.group = GroupName(getegid());
  p.groups.push_back(p.group);
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> ids(count > 0 ? static_cast<std::size_t>(count) : 0);
  const int got = count > 0 ? getgroups(count, ids.data()) : 0;
  for (int k = 0; k < got; ++k) {
    const std::string name = GroupName(ids[static_cast<std::size_t>(k)]);
    if (name != p.group) p.groups.push_back(name);
  }
  p.root = geteuid() == 0;
  return p;
}

Fault CheckAccessOf(const std::string& name, AccessCheck* check) {
  *check = AccessCheck{};
  check->process = ThisProcess();
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  WalkEnd end;
  if (Fault f = WalkName(r.path, true, &end); f != Fault::kNone) return f;
  check->path = AbsolutePathOf(name);
  check->directory = DirectoryOfPath(check->path);
  const int directory = end.directory.get();
  struct stat dir;
  if (fstatat(directory, ".", &dir, 0) == 0) {
    check->directoryOwnership = OwnershipOf(dir, check->directory);
  }
  check->create = Allowed(directory, ".", W_OK | X_OK);
  if (check->create == 0) check->create = RoomForANewFile(directory, check->directory);
  check->exists = end.exists;
  if (!end.exists) return Fault::kNone;
  check->kind = KindOfFile(end.st.st_mode);
  check->file = OwnershipOf(end.st, check->path);
  check->read = Allowed(directory, end.leaf.c_str(), R_OK);
  check->write = Allowed(directory, end.leaf.c_str(), W_OK);
  if (S_ISREG(end.st.st_mode) && check->read == 0) check->lease = LeaseOf(directory, end.leaf);
  return Fault::kNone;
}

}  // namespace tavelo::host
