// bench_least_work: the system calls a catch-up cannot do without, and
// nothing else, so that the benchmark shows what they alone cost next to the
// floor `cat mail.mb <every text file>`.
//
// Run in a board directory. It reads mail.mb once in 128 KiB transfers to
// learn the slot of every message number, then for each wanted number from 1
// up to the highest number in the whole slots it does what the monitor must:
//   - the base: open, fstat, a lock test (F_OFD_GETLK and one read of
//     /proc/locks), a read of the probe record W+1, a read of the number's
//     record when the base holds it, close;
//   - when the record's size is above 0 and the text file opens: fstat, the
//     same lock test, reads of 512 bytes until one comes back short, close;
//   - the log out.log: the text and 400 bytes of headings per reported
//     message, written through a 512-byte buffer, synced once at the end.
// No formatting and no scanning beyond that. On success it prints one line to
// standard error: the messages reported and the system calls it made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr off_t kSlotLength = 512;
constexpr size_t kRecordLength = 471;
constexpr size_t kScanTransfer = 128 * 1024;  // 256 slots
constexpr size_t kLocksBuffer = 64 * 1024;
constexpr size_t kTextTransfer = 512;
constexpr size_t kLogBuffer = 512;
constexpr size_t kHeadingBytes = 400;
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr char kProgram[] = "bench_least_work";

long long calls = 0;  // every system call this program makes itself

int Open(const char* name, int flags, mode_t mode = 0) {
  ++calls;
  return ::open(name, flags, mode);
}
int Close(int fd) {
  ++calls;
  return ::close(fd);
}
int Fstat(int fd, struct stat* st) {
  ++calls;
  return ::fstat(fd, st);
}
ssize_t Pread(int fd, void* buffer, size_t n, off_t at) {
  ++calls;
  return ::pread(fd, buffer, n, at);
}
ssize_t Pwrite(int fd, const void* buffer, size_t n, off_t at) {
  ++calls;
  return ::pwrite(fd, buffer, n, at);
}
int Fsync(int fd) {
  ++calls;
  return ::fsync(fd);
}

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "%s: %s %s: %s\n", kProgram, what, name, std::strerror(errno));
  std::exit(1);
}

unsigned Word(const unsigned char* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }
// The record's fields: message number (unsigned) at bytes 4-5, size (signed)
// at bytes 6-7, both little-endian.
unsigned NumberOf(const unsigned char* record) { return Word(record + 4); }
int SizeOf(const unsigned char* record) { return static_cast<int16_t>(Word(record + 6)); }

int locks = -1;  // /proc/locks, open for the run
std::vector<unsigned char> locksBuffer(kLocksBuffer);

// The test for other programs' locks when a file opens: F_OFD_GETLK for the
// fcntl locks, and one read of /proc/locks for the flock locks, which fcntl
// does not see. The answers do not matter here; the calls do.
void LockTest(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ++calls;
  (void)::fcntl(fd, F_OFD_GETLK, &lock);
  if (locks >= 0) (void)Pread(locks, locksBuffer.data(), locksBuffer.size(), 0);
}

// The log: bytes gathered in a 512-byte buffer, written each time it fills.
struct Log {
  int fd = -1;
  unsigned char buffer[kLogBuffer];
  size_t used = 0;
  off_t at = 0;

  void Flush() {
    if (used == 0) return;
    if (Pwrite(fd, buffer, used, at) != static_cast<ssize_t>(used)) Fail("cannot write", "out.log");
    at += static_cast<off_t>(used);
    used = 0;
  }
  void Append(const unsigned char* data, size_t n) {
    while (n > 0) {
      const size_t take = n < kLogBuffer - used ? n : kLogBuffer - used;
      std::memcpy(buffer + used, data, take);
      used += take;
      data += take;
      n -= take;
      if (used == kLogBuffer) Flush();
    }
  }
};

}  // namespace

int main() {
  // The preparation: one reading of the base to learn the highest slot of
  // every number (slots 2..W+1) and the highest number in the whole slots.
  const int scan = Open("mail.mb", kReadFlags);
  if (scan < 0) Fail("cannot open", "mail.mb");
  std::vector<int64_t> slotOf(65536, 0);
  unsigned top = 0;
  {
    std::vector<unsigned char> chunk(kScanTransfer);
    off_t at = 0;
    for (;;) {
      const ssize_t n = Pread(scan, chunk.data(), chunk.size(), at);
      if (n < 0) Fail("cannot read", "mail.mb");
      // Transfers are whole slots, so a slot lies in one transfer.
      for (ssize_t off = 0; off + 8 <= n; off += kSlotLength) {
        const int64_t slot = (at + off) / kSlotLength + 1;
        if (slot < 2) continue;
        const unsigned number = NumberOf(chunk.data() + off);
        slotOf[number] = slot;
        if (off + kSlotLength <= n && number > top) top = number;
      }
      at += n;
      if (static_cast<size_t>(n) < chunk.size()) break;
    }
  }
  Close(scan);

  locks = Open("/proc/locks", O_RDONLY | O_CLOEXEC);
  Log log;
  log.fd = Open("out.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log.fd < 0) Fail("cannot create", "out.log");

  unsigned char headings[kHeadingBytes];
  std::memset(headings, ' ', sizeof headings);
  headings[kHeadingBytes - 2] = '\r';
  headings[kHeadingBytes - 1] = '\n';
  unsigned char probe[kRecordLength];
  unsigned char record[kRecordLength];
  unsigned char text[kTextTransfer];
  char name[8];
  long long reported = 0;

  for (unsigned number = 1; number <= top; ++number) {
    const int base = Open("mail.mb", kReadFlags);
    if (base < 0) Fail("cannot open", "mail.mb");
    struct stat st {};
    if (Fstat(base, &st) != 0) Fail("cannot stat", "mail.mb");
    LockTest(base);
    const off_t whole = st.st_size / kSlotLength;
    (void)Pread(base, probe, kRecordLength, whole * kSlotLength);
    int size = 0;
    if (slotOf[number] != 0) {
      const ssize_t n = Pread(base, record, kRecordLength, (slotOf[number] - 1) * kSlotLength);
      if (n >= 8 && NumberOf(record) == number) size = SizeOf(record);
    }
    Close(base);
    if (size <= 0) continue;

    std::snprintf(name, sizeof name, "%u", number);
    const int file = Open(name, kReadFlags);
    if (file < 0) continue;
    if (Fstat(file, &st) != 0) Fail("cannot stat", name);
    LockTest(file);
    log.Append(headings, kHeadingBytes);
    off_t at = 0;
    for (;;) {
      const ssize_t n = Pread(file, text, kTextTransfer, at);
      if (n < 0) Fail("cannot read", name);
      log.Append(text, static_cast<size_t>(n));
      at += n;
      if (static_cast<size_t>(n) < kTextTransfer) break;
    }
    Close(file);
    ++reported;
  }

  log.Flush();
  if (Fsync(log.fd) != 0) Fail("cannot sync", "out.log");
  if (Close(log.fd) != 0) Fail("cannot close", "out.log");
  if (locks >= 0) Close(locks);

  std::fprintf(stderr, "%s: %lld messages reported, %lld system calls (%.1f per message)\n",
               kProgram, reported, calls,
               reported > 0 ? static_cast<double>(calls) / static_cast<double>(reported) : 0.0);
  return 0;
}
