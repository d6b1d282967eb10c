#include "platform/linux_file_systems.h"

#include <sys/statfs.h>

#include <cstdint>

namespace tavelo::platform {

namespace {

constexpr uint64_t kOverlayMagic = 0x794C7630;

// A failed fstatfs gives 0, which is on no list, so both descriptor tests then answer false.
uint64_t MagicOf(int fd) {
  struct statfs fs;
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

}  // namespace

bool LocalFileSystem(int fd) { return LocalMagic(MagicOf(fd)); }

bool WatchableFileSystem(int fd) {
  const uint64_t magic = MagicOf(fd);
  // Overlayfs passes here but not in LocalFileSystem, so ReadAt on it keeps reading after a short
  // read.
  return magic == kOverlayMagic || LocalMagic(magic);
}

}  // namespace tavelo::platform
