/*
 * Tells what kind of file system holds a file, by two routes. The questions about an open
 * descriptor go through the statfs magic number, which is matched against a fixed list. The
 * question about a path prefers the mount table, matched by mount id, and falls back on a name for
 * the magic number. Nothing is cached here, so each call asks the system again.
 */
#include "host/linux/file_system_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace tavelo::host {

namespace {

constexpr uint64_t kOverlayMagic = 0x794C7630;

uint64_t MagicOf(int fd) {
  struct statfs fs;
  // No case below matches 0, so a descriptor that cannot be asked counts as neither local nor
  // watchable.
  if (fstatfs(fd, &fs) != 0) return 0;
  return static_cast<uint64_t>(fs.f_type);
}

// By the magic number of statfs.
bool LocalMagic(uint64_t magic) {
  switch (magic) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0xF2F52010:  // f2fs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x4D44:      // vfat, msdos
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs
    case 0x7366746E:  // ntfs3
      return true;
    default: return false;
  }
}

// The names of the magic numbers above, for a kernel without mount ids.
const char* MagicName(uint64_t magic) {
  switch (magic) {
    // ext2 and ext3 share this number, so by this route they are named ext4 too.
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x858458F6: return "ramfs";
    case 0xF2F52010: return "f2fs";
    case 0x3153464A: return "jfs";
    case 0x52654973: return "reiserfs";
    case 0x2FC12FC1: return "zfs";
    case 0xCA451A4E: return "bcachefs";
    case 0x4D44: return "vfat";
    case 0x2011BAB0: return "exfat";
    case 0x5346544E: return "ntfs";
    case 0x7366746E: return "ntfs3";
    case kOverlayMagic: return "overlay";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case kFuseMagic: return "fuse";
    case 0x9FA0: return "proc";
    default: return "";
  }
}

// The file system type of the mount with this id, from /proc/self/mountinfo
// ("36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/sda1 rw").
std::string MountType(uint64_t mountId) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    uint64_t id = 0;
    if (!(fields >> id) || id != mountId) continue;
    // The number of optional fields before the separator varies, so the type is found from the
    // separator and not by counting; the example line above gives "ext4".
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

}  // namespace

std::string FileSystemTypeOf(const std::string& path) {
  std::string at = path.empty() ? std::string(".") : path;
  struct statx sx;
  if (statx(AT_FDCWD, at.c_str(), 0, STATX_MNT_ID, &sx) != 0) {
    // Any failure, not only a missing name, leads to one try at the parent: "a/b" gives "a", "b"
    // gives ".", and "/b" gives "/", where a plain cut would leave an empty path. If that fails
    // too, the answer is empty.
    const std::size_t cut = at.rfind('/');
    at = cut == std::string::npos ? std::string(".")
         : cut == 0               ? std::string("/")
                                  : at.substr(0, cut);
    if (statx(AT_FDCWD, at.c_str(), 0, STATX_MNT_ID, &sx) != 0) return {};
  }
  // statx can succeed without filling in the mount id; only the mask tells.
  if ((sx.stx_mask & STATX_MNT_ID) != 0) {
    std::string type = MountType(sx.stx_mnt_id);
    if (!type.empty()) return type;
  }
  struct statfs fs;
  if (statfs(at.c_str(), &fs) != 0) return {};
  return MagicName(static_cast<uint64_t>(fs.f_type));
}

bool LocalFileSystem(int fd) { return LocalMagic(MagicOf(fd)); }

bool WatchableFileSystem(int fd) { return WatchableMagic(MagicOf(fd)); }

uint64_t FileSystemMagic(int fd) { return MagicOf(fd); }

// Overlayfs is added here and not in LocalMagic, so it is watchable but does not count as local.
bool WatchableMagic(uint64_t magic) { return magic == kOverlayMagic || LocalMagic(magic); }

}  // namespace tavelo::host
