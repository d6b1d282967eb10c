// bench_least_work: the system calls a catch-up cannot do without, and
// nothing else, so that the benchmark shows what they alone cost next to the
// floor `cat mail.mb <every text file>`.
//
// Run in a board directory. It opens mail.mb once, sets an inotify watch on
// it and reads it once in 128 KiB transfers (keeping its records), then for
// each wanted number from 1 up to the highest number in the whole slots it
// does what the monitor must:
//   - the base, kept open: the lock test of the whole file by fcntl
//     (F_OFD_GETLK), which no watch can stand in for, and one read of the
//     watch's event queue, the proof (for the lock test and the scan alike)
//     that nobody opened, changed or renamed the base: no flock probe, no
//     look at its name, no fresh reading;
//   - when the record's size is above 0 and the text file opens (with
//     O_NOATIME): fstat (a regular file, its identity and size), the
//     lease's break signal set to SIGCONT (a process stopped while it holds
//     the lease is continued by the writer's open), the write lease that
//     proves nobody else has the file open (so no writer and no lock), one
//     read of the whole file, and the close that gives the lease back;
//   - the log out.log (O_APPEND): the text and 400 bytes of headings per
//     reported message, gathered and written 64 KiB at a time, synced once
//     at the end.
// No formatting and no scanning beyond that. On success it prints one line to
// standard error: the messages reported and the system calls it made.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr size_t kTextTransfer = 64 * 1024;
constexpr size_t kHeadingBytes = 400;
constexpr size_t kLogWrite = 64 * 1024;
constexpr int kReadFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
constexpr int kTextFlags = kReadFlags | O_NOATIME;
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

// The test for other programs' fcntl locks, which takes no lock.
void FcntlTest(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ++calls;
  (void)::fcntl(fd, F_OFD_GETLK, &lock);
}

// The lease a text is read under: its break signal, then a write lease,
// held until the close. The answers do not matter here; the calls do.
void LeaseTest(int fd) {
  calls += 2;
  (void)::fcntl(fd, F_SETSIG, SIGCONT);
  (void)::fcntl(fd, F_SETLEASE, F_WRLCK);
}

ssize_t Write(int fd, const void* bytes, size_t n) {
  ++calls;
  return ::write(fd, bytes, n);
}

}  // namespace

int main() {
  // The preparation: the base opened for the run and watched, and read once
  // to learn the highest slot of every number (slots 2..W+1), its records and
  // the highest number in the whole slots.
  const int base = Open("mail.mb", kReadFlags);
  if (base < 0) Fail("cannot open", "mail.mb");
  ++calls;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) {
    ++calls;
    (void)::inotify_add_watch(watch, "mail.mb", IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_OPEN);
  }
  std::vector<int64_t> slotOf(65536, 0);
  std::vector<unsigned char> records;
  unsigned top = 0;
  {
    std::vector<unsigned char> chunk(kScanTransfer);
    off_t at = 0;
    for (;;) {
      const ssize_t n = Pread(base, chunk.data(), chunk.size(), at);
      if (n < 0) Fail("cannot read", "mail.mb");
      records.insert(records.end(), chunk.begin(), chunk.begin() + n);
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

  const int log = Open("out.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) Fail("cannot create", "out.log");

  std::vector<unsigned char> text(kTextTransfer);
  std::vector<unsigned char> pending;
  pending.reserve(kLogWrite + kHeadingBytes + kTextTransfer);
  std::vector<unsigned char> headings(kHeadingBytes, ' ');
  headings[kHeadingBytes - 2] = '\r';
  headings[kHeadingBytes - 1] = '\n';
  const auto flush = [&] {
    if (pending.empty()) return;
    if (Write(log, pending.data(), pending.size()) != static_cast<ssize_t>(pending.size())) {
      Fail("cannot write", "out.log");
    }
    pending.clear();
  };
  char events[4096];
  char name[8];
  long long reported = 0;

  for (unsigned number = 1; number <= top; ++number) {
    FcntlTest(base);
    // The proof that nothing has opened, changed or renamed the base (a
    // change would mean a look at its name, a flock probe and a fresh
    // reading).
    if (watch >= 0) {
      ++calls;
      if (::read(watch, events, sizeof events) > 0) {
        // A change: the monitor would look again; here nothing changes.
      }
    }
    int size = 0;
    const auto at = static_cast<size_t>(slotOf[number] - 1) * kSlotLength;
    if (slotOf[number] != 0 && at + 8 <= records.size() && NumberOf(&records[at]) == number) {
      size = SizeOf(&records[at]);
    }
    if (size <= 0) continue;

    std::snprintf(name, sizeof name, "%u", number);
    int file = Open(name, kTextFlags);
    if (file < 0 && errno == EPERM) file = Open(name, kReadFlags);
    if (file < 0) continue;
    struct stat st {};
    if (Fstat(file, &st) != 0) Fail("cannot stat", name);
    LeaseTest(file);
    const size_t want = std::min<size_t>(static_cast<size_t>(st.st_size) + 1, kTextTransfer);
    const ssize_t n = Pread(file, text.data(), want, 0);
    if (n < 0) Fail("cannot read", name);
    Close(file);
    // Whole blocks of the log go out 64 KiB at a time.
    if (pending.size() + kHeadingBytes + static_cast<size_t>(n) > kLogWrite) flush();
    pending.insert(pending.end(), headings.begin(), headings.end());
    pending.insert(pending.end(), text.begin(), text.begin() + n);
    ++reported;
  }
  flush();

  if (Fsync(log) != 0) Fail("cannot sync", "out.log");
  if (Close(log) != 0) Fail("cannot close", "out.log");
  Close(base);

  std::fprintf(stderr, "%s: %lld messages reported, %lld system calls (%.1f per message)\n",
               kProgram, reported, calls,
               reported > 0 ? static_cast<double>(calls) / static_cast<double>(reported) : 0.0);
  return 0;
}
