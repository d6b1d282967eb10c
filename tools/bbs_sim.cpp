// bbs_sim: acts as the running BBS on a directory, so that the monitor can be
// watched (and tested) beside a base that changes under it. Every few
// seconds it stores a new message; now and then it also rewrites a record in
// place, holds a stored message, moves the hold counter, takes a text file
// away for a while (as when the message is being edited) or holds a file
// under an exclusive lock for a while (as when mail is being forwarded).
// Every write it makes is logged.
//
// This is a tool, not part of the monitor: it calls the OS directly.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"

namespace {

using tavelo::bbsfiles::BaseHeader;
using tavelo::bbsfiles::MessageRecord;
// A long, so that offsets such as (slot - 1) * kSlot are computed in long.
constexpr long kSlot = tavelo::bbsfiles::kSlotLength;
constexpr long kRecord = tavelo::bbsfiles::kRecordLength;

// The name the program was called by (bbs_sim in a build tree,
// tavelo-bbs-sim when installed), for its help and its messages.
const char* programName = "bbs_sim";

// The help text follows "Usage: " and the program's name.
constexpr char kHelp[] =
    " [options]\n"
    "\n"
    "Acts as a running BBS on a directory: stores a new message (record in\n"
    "mail.mb and text file) every --every seconds and, at random, rewrites a\n"
    "record in place, raises or lowers the hold counter, deletes a text file\n"
    "for a while, or holds mail.mb or a text file under an exclusive lock\n"
    "for a while. It prints nothing; with --log every write is logged.\n"
    "\n"
    "  --dir DIR        the BBS directory (default: the current directory)\n"
    "  --every SEC      seconds between new messages (default 20; decimals allowed)\n"
    "  --every-max SEC  a pause drawn anew between --every and SEC seconds before\n"
    "                   each message (default: always --every)\n"
    "  --new PCT        chance per step to store a new message (default 100);\n"
    "                   with 0 only the other events happen, every --every seconds\n"
    "  --seconds SEC    end after SEC seconds (default 60)\n"
    "  --forever        run until killed (SIGTERM, SIGINT, SIGHUP)\n"
    "  --messages N     end after N new messages (default: no limit)\n"
    "  --seed N         seed of the random choices (default 1)\n"
    "  --log FILE       append a line for every write, delete and lock to FILE\n"
    "  --times FILE     append \"NUMBER SECONDS\" to FILE once a new message is\n"
    "                   whole (text file closed, record written), SECONDS on\n"
    "                   the monotonic clock (CLOCK_MONOTONIC)\n"
    "  --held PCT       percent of new messages stored held, status 64 (default 15)\n"
    "  --rewrite PCT    chance per message to rewrite an old record (default 20)\n"
    "  --counter PCT    chance per message to move the hold counter (default 10)\n"
    "  --hold PCT       chance per message to hold a stored message: status 64\n"
    "                   and the hold counter plus 1 (default 0)\n"
    "  --edit PCT       chance per message to delete a text file (default 10)\n"
    "  --lock PCT       chance per message to lock a file (default 10)\n"
    "  --lock-kind K    ofd, posix, flock or random: the lock a forward takes\n"
    "                   (default ofd; posix where OFD locks are not known)\n"
    "  --lock-on WHAT   base, text or any: the file a forward locks (default any)\n"
    "  --busy SEC       how long an edit or a lock lasts (default 5)\n"
    "  --gap SEC        pause between a new record and its text (default 0.5)\n"
    "  --order WHICH    record, text or random: which a new message gets first\n"
    "                   (default random)\n"
    "  --subject TEXT   the subject of every new message (default: one of a few)\n"
    "  --help           show this text\n"
    "\n"
    "Log lines: MS EVENT FILE OFFSET LENGTH WHAT..., MS being milliseconds since\n"
    "the start and EVENT one of write, delete, lock, unlock, error. A write to\n"
    "mail.mb ends with data=HEX, the bytes written; a write of a text file with\n"
    "fnv=HEX, the 64-bit FNV-1a hash of the whole file; a lock names its kind.\n"
    "When it ends (also on a signal) the simulator puts back a deleted file and\n"
    "releases its lock.\n";

// The help text states these defaults by hand, so a change here needs the same change there. The
// chances are whole percents from 0 to 100.
struct Settings {
  std::string dir = ".";
  double every = 20;
  double everyMax = -1;  // below `every`: no drawn pause
  int newMessage = 100;
  std::string times;
  double seconds = 60;
  bool forever = false;
  long messages = 0;
  unsigned long seed = 1;
  std::string log;
  int held = 15, rewrite = 20, counter = 10, hold = 0, edit = 10, lock = 10;
  std::string lockKind = "ofd";
  std::string lockOn = "any";
  double busy = 5;
  double gap = 0.5;
  std::string order = "random";
  std::string subject;  // "" : drawn from the list
};

// The handler does nothing but store the signal number, which is allowed at any moment; the loops
// poll it, and main does the tidying up after its loop ends.
volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int sig) { stopSignal = sig; }

// The monotonic clock does not jump when the wall clock is set, so pauses and the ends of edits
// and locks stay right.
double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps until the monotonic time t or a signal.
void SleepUntil(double t) {
  // A signal cuts nanosleep short, so the time left is worked out anew on each round; a signal
  // that sets no stopSignal just leads to another sleep.
  while (!stopSignal) {
    double left = t - Now();
    if (left <= 0) return;
    // Whole seconds and the rest apart: 2.75 s left gives tv_sec 2 and tv_nsec 750000000.
    timespec ts{static_cast<time_t>(left),
                static_cast<long>((left - static_cast<double>(static_cast<time_t>(left))) * 1e9)};
    nanosleep(&ts, nullptr);
  }
}

// Holds at most one edit and one lock at a time: a non-empty editFile_ means a deleted text waits
// to be put back, and lockFd_ >= 0 means a lock is held. Open must come first, since it enters the
// directory and finds the base's name; after that Tick starts events and Settle ends them.
class Simulator {
 public:
  // The drawn pauses have a generator of their own, so that a run with them
  // stores the same messages as one without.
  Simulator(const Settings& s) : s_(s), rng_(s.seed), pauses_(s.seed + 1), start_(Now()) {}

  // The log and the times file are opened before chdir, so their relative paths start from the
  // caller's directory, while the names of the base and the texts are relative to the BBS
  // directory.
  bool Open() {
    if (!s_.log.empty()) {
      logFd_ = open(s_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (logFd_ < 0) return Fail("cannot open the log " + s_.log);
    }
    if (!s_.times.empty()) {
      timesFd_ = open(s_.times.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (timesFd_ < 0) return Fail("cannot open the times file " + s_.times);
    }
    if (chdir(s_.dir.c_str()) != 0) return Fail("cannot enter " + s_.dir);
    base_ = FindBase();
    return true;
  }

  // One new message, then the chance events.
  void Tick() {
    // The order of these draws is part of what a seed means. At 100 percent no number is drawn
    // here, nor for --hold at 0 below, so leaving these options at their defaults does not shift
    // the later choices.
    if (s_.newMessage >= 100 || Chance(s_.newMessage)) NewMessage();
    if (Chance(s_.rewrite)) Rewrite();
    if (Chance(s_.counter)) MoveCounter(Chance(50) ? +1 : -1);
    if (s_.hold > 0 && Chance(s_.hold)) HoldOne();
    // One edit and one lock at most: the fields for each have room for one, and a second would
    // lose the first one's text or descriptor.
    if (editFile_.empty() && Chance(s_.edit)) StartEdit();
    if (lockFd_ < 0 && Chance(s_.lock)) StartLock();
  }

  // Ends an edit or a lock whose time is up (all of them when `all`).
  void Settle(bool all) {
    // Main calls this with false on its rounds and with true once at the end, so no text stays
    // deleted and no lock stays held after a normal end or a handled signal.
    double now = Now();
    if (!editFile_.empty() && (all || now >= editEnd_)) {
      WriteText(editFile_, editText_, "edit-done");
      editFile_.clear();
    }
    if (lockFd_ >= 0 && (all || now >= lockEnd_)) {
      // Closing the descriptor releases the lock whichever of the three kinds it is, as no
      // duplicate of it exists.
      close(lockFd_);
      lockFd_ = -1;
      Log("unlock " + lockFile_ + " - - forward " + lockKind_);
      lockFile_.clear();
    }
  }

  // 1e300 stands for "never"; main takes the least of this, the next step and the end, so that it
  // wakes when an edit or a lock is due.
  double NextBusyEnd() const {
    double t = 1e300;
    if (!editFile_.empty()) t = editEnd_;
    if (lockFd_ >= 0 && lockEnd_ < t) t = lockEnd_;
    return t;
  }

  long added() const { return added_; }

  // The pause before the next step: --every, or drawn up to --every-max.
  double Pause() {
    // The default everyMax of -1 ends here. With --every 5 and --every-max 10 the pause is drawn
    // from 5 up to, but not including, 10.
    if (s_.everyMax <= s_.every) return s_.every;
    std::uniform_real_distribution<double> d(s_.every, s_.everyMax);
    return d(pauses_);
  }

  // Does nothing without --log. The line is built whole and written by one call on an O_APPEND
  // descriptor, so it lands at the end of the file in one piece.
  void Log(const std::string& line) {
    if (logFd_ < 0) return;
    long ms = static_cast<long>((Now() - start_) * 1000);
    std::string out = std::to_string(ms) + " " + line + "\n";
    ssize_t ignored = write(logFd_, out.data(), out.size());
    (void)ignored;
  }

 private:
  // Reads errno, so it must be called straight after the call that failed. It returns false for
  // the caller to pass on.
  bool Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", programName, what.c_str(), std::strerror(errno));
    return false;
  }

  // The remainder is 0 to 99, so 0 percent never happens and 100 always does, yet a number is
  // drawn in both cases.
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  // Gives 0 to n - 1; n must not be 0.
  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  // mail.mb in the spelling the directory has (MAIL.MB from an old machine).
  static std::string FindBase() {
    // The exact spelling wins and ends the search; otherwise the last name that differs just in
    // case is taken. With no match the usual name stays, and OpenBase creates that file.
    std::string found = tavelo::bbsfiles::kBaseFileName;
    if (DIR* d = opendir(".")) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, tavelo::bbsfiles::kBaseFileName) == 0) {
          found = e->d_name;
          break;
        }
        if (strcasecmp(e->d_name, tavelo::bbsfiles::kBaseFileName) == 0) found = e->d_name;
      }
      closedir(d);
    }
    return found;
  }

  static std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string h;
    // High half first: the byte 0x4f becomes "4f".
    for (size_t i = 0; i < n; ++i) {
      h += kDigits[p[i] >> 4];
      h += kDigits[p[i] & 15];
    }
    return h;
  }

  // Writes bytes into mail.mb at offset, and logs it.
  bool WriteBase(int fd, long offset, const uint8_t* p, size_t n, const std::string& what) {
    // Fewer bytes than asked for count as a failure too. HoldOne relies on the result to decide
    // whether the counter moves.
    ssize_t w = pwrite(fd, p, n, offset);
    if (w != static_cast<ssize_t>(n)) {
      Log("error " + base_ + " " + std::to_string(offset) + " " + std::to_string(n) + " " + what +
          " " + std::strerror(errno));
      return false;
    }
    Log("write " + base_ + " " + std::to_string(offset) + " " + std::to_string(n) + " " + what +
        " data=" + Hex(p, n));
    return true;
  }

  static std::string Fnv(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    // The xor comes before the multiplication, which is what makes it FNV-1a, and the product
    // wraps at 64 bits. The unsigned char matters: a sign-extended byte above 127 would change the
    // hash.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    // Sixteen hex digits and the closing NUL.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
  }

  void WriteText(const std::string& name, const std::string& text, const std::string& what) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Kept before close, which may set errno itself.
    int err = errno;
    if (fd >= 0) close(fd);
    Log(std::string(ok ? "write " : "error ") + name + " 0 " + std::to_string(text.size()) + " " +
        what + " " + name + (ok ? " fnv=" + Fnv(text) : std::string(" ") + std::strerror(err)));
  }

  // Opens mail.mb for writing; a missing or empty base gets its header slot.
  // While the simulator holds a POSIX lock on the base, it works through the
  // locked descriptor: closing any other descriptor of the file would drop
  // the lock (a POSIX lock belongs to the process and the file).
  int OpenBase(long* length) {
    // Callers give the descriptor back through CloseBase, never close, because it may be the one
    // holding the lock. On -1 there is nothing to give back and *length is not set.
    bool borrowed = lockFd_ >= 0 && lockFile_ == base_;
    int fd = borrowed ? lockFd_ : open(base_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      Log("error " + base_ + " - - open " + std::strerror(errno));
      return -1;
    }
    struct stat st {};
    fstat(fd, &st);
    *length = static_cast<long>(st.st_size);
    // An empty base gets a zeroed header slot, and *length is set to match, so callers see a base
    // of one slot and no messages.
    if (*length == 0) {
      std::vector<uint8_t> slot(kSlot, 0);
      WriteBase(fd, 0, slot.data(), slot.size(), "header-slot");
      *length = kSlot;
    }
    return fd;
  }

  void CloseBase(int fd) {
    // The borrowed descriptor stays open until Settle ends the lock.
    if (fd != lockFd_) close(fd);
  }

  static MessageRecord ReadRecord(int fd, long slot) {
    MessageRecord r;
    // Slots count from 1 and slot 1 is the header, so with 512-byte slots slot 2 starts at byte
    // 512. A record that is not there reads as message number 0, which callers take as empty.
    ssize_t got = pread(fd, r.bytes.data(), r.bytes.size(), (slot - 1) * kSlot);
    (void)got;  // bytes past the end stay zero
    return r;
  }

  // Rounds up, as the last slot may end with its record: with 512-byte slots, 983 bytes (512 +
  // 471) give (983 + 511) / 512 = 2.
  static long Slots(long length) { return (length + kSlot - 1) / kSlot; }

  static std::string Two(int n) {
    // Keeps the last two digits, so a tm_year of 124 gives "24"; the second remainder brings a
    // negative n into 0 to 99.
    n = ((n % 100) + 100) % 100;
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
  }
  // Local time as yymmdd and hhmm; tm_mon counts from 0, hence the 1 added to it.
  static void Stamp(time_t t, std::string* date, std::string* hhmm) {
    tm lt{};
    localtime_r(&t, &lt);
    *date = Two(lt.tm_year) + Two(lt.tm_mon + 1) + Two(lt.tm_mday);
    *hhmm = Two(lt.tm_hour) + Two(lt.tm_min);
  }

  // Appends a message: its number is one above the last slot's, its text is made up first because
  // the record needs the text's size, and then the record and the text are written in the order
  // asked for, with a gap between them.
  void NewMessage() {
    // The Pick calls below give the lengths of these tables as plain numbers (7, 6, 4, 6 and 6),
    // so adding or removing an entry means changing its call as well.
    static const char* kTo[] = {"ALL", "WX", "DL1ABC", "DK2XY", "SYSOP", "PACKET", "AMSAT"};
    static const char* kFrom[] = {"DL5QRS", "DK2XY", "DF3GHI", "DM4MNO", "G4PQR", "KB0XYZ"};
    static const char* kAt[] = {"EU", "WW", "DEU", "DB0DEM"};
    static const char* kSubject[] = {
        "Net tonight 2000z",    "Swap meet on Sunday",
        "Satellite pass times", "Digipeater outage on the hill",
        "Re: antenna question", "Band conditions report for the last week on 20, 40 and 80 m"};
    static const char* kBody[] = {"Hello all,",
                                  "the digipeater is back on the air since this morning.",
                                  "Please report any problems to the sysop.",
                                  "Conditions were good on 40 m.",
                                  "Meeting at the club house at 1900 local.",
                                  "73 and good DX"};

    long length = 0;
    int fd = OpenBase(&length);
    if (fd < 0) return;
    long slots = Slots(length);
    // With nothing but a header slot the record stays zero, so the first message gets number 1.
    MessageRecord last = slots >= 2 ? ReadRecord(fd, slots) : MessageRecord{};
    uint16_t top = last.MessageNumber();
    // The stamp number carries on from the last stored record once; after that it is counted in
    // memory. A last value of zero or below starts it at 0, and the first message then gets 1.
    if (stamp_ == 0) stamp_ = last.StampNumber() > 0 ? last.StampNumber() : 0;
    // One more would wrap the 16-bit number to 0, which the other methods take for an empty
    // record. Nothing is written and added_ stays as it is.
    if (top == 65535) {
      Log("error " + base_ + " - - new-record message number 65535 reached");
      CloseBase(fd);
      return;
    }
    uint16_t number = static_cast<uint16_t>(top + 1);
    bool held = Chance(s_.held);

    std::string date, hhmm, refDate, refTime;
    time_t now = time(nullptr);
    Stamp(now, &date, &hhmm);
    // A moment up to 48 hours back, 0 to 172799 seconds before now.
    Stamp(now - static_cast<time_t>(Pick(48 * 3600)), &refDate, &refTime);
    ++stamp_;
    std::string name = tavelo::bbsfiles::MessageFileName(number);
    std::string text = "R:" + date + "/" + hhmm +
                       "z @:DB0DEM.#BAY.DEU.EU [Demo BBS] #:" + std::to_string(stamp_) + "\r\n";
    // One to four body lines after the R: line.
    for (size_t lines = 1 + Pick(4); lines > 0; --lines)
      text += std::string(kBody[Pick(6)]) + "\r\n";

    MessageRecord r;
    // The field has 16 bits with a sign, so the stamp is kept to 0 to 32767: 32769 is stored as 1,
    // while the R: line in the text shows it in full.
    r.SetStampNumber(static_cast<int16_t>(stamp_ & 0x7FFF));
    r.SetMessageNumber(number);
    // The bytes of the text file, CR LF included; at most five short lines, so it fits the field.
    r.SetSize(static_cast<int16_t>(text.size()));
    r.SetTypeLetter(static_cast<uint8_t>("PBT"[Pick(3)]));
    r.SetStatus(held ? 64 : 0);
    r.SetField(r.To(), kTo[Pick(7)]);
    r.SetField(r.From(), kFrom[Pick(6)]);
    r.SetField(r.AtBbs(), kAt[Pick(4)]);
    r.SetField(r.Date(), date);
    r.SetField(r.Time(), hhmm);
    // Drawn even when --subject replaces it, so that the option leaves the later random choices as
    // they were.
    const char* subject = kSubject[Pick(6)];
    r.SetField(r.Subject(), s_.subject.empty() ? subject : s_.subject.c_str());
    r.SetField(r.ReferenceDate(), refDate);
    r.SetField(r.ReferenceTime(), refTime);
    r.SetField(r.Bid(), name + "_DB0DEM");
    r.SetField(r.Hier(), "#BAY.DEU.EU");

    // The coin is tossed for "random" alone; a fixed order draws nothing.
    bool recordFirst = s_.order == "record" || (s_.order == "random" && Chance(50));
    std::string what = "new-record " + name;
    if (recordFirst) {
      // The record goes to the start of the next slot: with 983 bytes in the base, 2 slots, it
      // goes to byte 1024, and the bytes skipped read as zero. The file again ends with the
      // record, not the slot.
      WriteBase(fd, slots * kSlot, r.bytes.data(), r.bytes.size(), what);
      // During the gap a reader finds one half of the message without the other. A stop signal
      // just shortens the sleep, so the second half is still written.
      SleepUntil(Now() + s_.gap);
      WriteText(name, text, "new-text");
    } else {
      WriteText(name, text, "new-text");
      SleepUntil(Now() + s_.gap);
      WriteBase(fd, slots * kSlot, r.bytes.data(), r.bytes.size(), what);
    }
    CloseBase(fd);
    ++added_;
    // Taken after both halves are written, so the time is never earlier than the moment the
    // message became whole.
    if (timesFd_ >= 0) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "%u %.6f\n", number, Now());
      ssize_t ignored = write(timesFd_, line, static_cast<size_t>(n));
      (void)ignored;
    }
    // Comes last, so the held record is in the base before the counter includes it; for a moment a
    // reader sees one more held message than the counter tells.
    if (held) MoveCounter(+1);
  }

  // A BBS updates records in place: here the read count goes up by one.
  void Rewrite() {
    long length = 0;
    int fd = OpenBase(&length);
    if (fd < 0) return;
    long slots = Slots(length);
    if (slots >= 2) {
      // Any slot but the header: with 5 slots Pick(4) gives 0 to 3, so slots 2 to 5.
      long slot = 2 + static_cast<long>(Pick(static_cast<size_t>(slots - 1)));
      MessageRecord r = ReadRecord(fd, slot);
      // Number 0 marks a slot without a message, which is left alone.
      if (r.MessageNumber() != 0) {
        r.SetReadCount(static_cast<int16_t>(r.ReadCount() + 1));
        WriteBase(fd, (slot - 1) * kSlot, r.bytes.data(), r.bytes.size(),
                  "rewrite " + std::to_string(r.MessageNumber()));
      }
    }
    CloseBase(fd);
  }

  // The sysop holds a stored message that is not held yet: status 64, the
  // whole record written back, and the hold counter raised.
  void HoldOne() {
    long length = 0;
    int fd = OpenBase(&length);
    if (fd < 0) return;
    long slots = Slots(length);
    bool held = false;
    if (slots >= 2) {
      long slot = 2 + static_cast<long>(Pick(static_cast<size_t>(slots - 1)));
      MessageRecord r = ReadRecord(fd, slot);
      // One slot is drawn and there is no second try, so a step whose slot is empty or already
      // held changes nothing, and messages are held less often than --hold says.
      if (r.MessageNumber() != 0 && r.Status() != 64) {
        r.SetStatus(64);
        // The counter is raised only if the record was written, so a failed write does not put the
        // two out of step.
        held = WriteBase(fd, (slot - 1) * kSlot, r.bytes.data(), r.bytes.size(),
                         "hold " + std::to_string(r.MessageNumber()));
      }
    }
    CloseBase(fd);
    if (held) MoveCounter(+1);
  }

  void MoveCounter(int by) {
    long length = 0;
    int fd = OpenBase(&length);
    if (fd < 0) return;
    BaseHeader h;
    ssize_t got = pread(fd, h.bytes.data(), h.bytes.size(), 0);
    (void)got;
    // A counter at 0 is not lowered, as the unsigned 16-bit value would wrap to 65535.
    if (by > 0 || h.HoldCounter() > 0) {
      h.SetHoldCounter(static_cast<uint16_t>(h.HoldCounter() + by));
      // Writes just the counter's two bytes, at offset 7, and leaves the rest of the header as it
      // is on disk.
      WriteBase(fd, 7, &h.bytes[7], 2, "hold-counter " + std::to_string(h.HoldCounter()));
    }
    CloseBase(fd);
  }

  // The text file of one of the newest messages, or "" when there is none.
  std::string RecentTextFile() {
    long length = 0;
    int fd = OpenBase(&length);
    if (fd < 0) return "";
    long slots = Slots(length);
    std::string name;
    if (slots >= 2) {
      // One of the last three slots, but never the header: with 3 slots, going back 2 gives slot
      // 1, which is raised to 2.
      long back = static_cast<long>(Pick(3));
      long slot = slots - back < 2 ? 2 : slots - back;
      uint16_t n = ReadRecord(fd, slot).MessageNumber();
      if (n != 0) name = tavelo::bbsfiles::MessageFileName(n);
    }
    CloseBase(fd);
    struct stat st {};
    // A text that is deleted for an edit is not there to be found, so it is not picked again
    // before it is back.
    if (name.empty() || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    return name;
  }

  void StartEdit() {
    std::string name = RecentTextFile();
    // The locked file is left alone: opening and closing it here would drop a POSIX lock, and the
    // delete would take it away under the lock.
    if (name.empty() || name == lockFile_) return;
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    // The edit is noted after the delete has worked, so Settle puts back just what was taken away.
    // Until then editText_ is the only copy the simulator has.
    if (unlink(name.c_str()) != 0) return;
    editFile_ = name;
    editText_ = text;
    editEnd_ = Now() + s_.busy;
    Log("delete " + name + " - - edit");
  }

  void StartLock() {
    // Tosses a coin for "any" alone; "base" and "text" draw nothing here.
    const bool onBase = s_.lockOn == "base" || (s_.lockOn == "any" && Chance(50));
    std::string name = onBase ? base_ : RecentTextFile();
    // With no text file to lock, "text" waits for a later step and "any" falls back to the base.
    if (name.empty() && s_.lockOn == "text") return;
    if (name.empty()) name = base_;
    // Opened for writing, as fcntl asks of a write lock, and without O_CREAT, so a missing base is
    // not made here.
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    std::string kind = s_.lockKind;
    if (kind == "random") {
      static const char* kKinds[] = {"ofd", "posix", "flock"};
      kind = kKinds[Pick(3)];
    }
    // The whole file, exclusively: every open the monitor asks for conflicts.
    struct flock fl {};
    // The fields left at 0 matter: a length of 0 reaches to the end of the file however far it
    // grows, and OFD locks need l_pid to be 0.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc = -1;
    // None of the three calls waits for the lock, so a file held elsewhere cannot stall the
    // simulator.
    if (kind == "flock") {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } else if (kind == "ofd") {
      rc = fcntl(fd, F_OFD_SETLK, &fl);
      // A kernel that does not know OFD locks answers EINVAL; changing kind leads into the POSIX
      // branch and makes the log name the lock really taken.
      if (rc != 0 && errno == EINVAL) kind = "posix";
    }
    if (kind == "posix") rc = fcntl(fd, F_SETLK, &fl);
    if (rc != 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES)) {
      // Another process holds the file this moment (a monitor's flock probe
      // lasts two system calls): the forward waits for a later step, as a
      // BBS under DOS left a file it met in a share conflict for later.
      Log("refused " + name + " - - lock " + kind + " " + std::strerror(errno));
      close(fd);
      return;
    }
    if (rc != 0) {
      Log("error " + name + " - - lock " + kind + " " + std::strerror(errno));
      close(fd);
      return;
    }
    // The descriptor stays open, since the lock lasts no longer than it does; OpenBase borrows it
    // when the base is the locked file.
    lockFd_ = fd;
    lockFile_ = name;
    lockKind_ = kind;
    lockEnd_ = Now() + s_.busy;
    Log("lock " + name + " - - forward " + kind);
  }

  Settings s_;
  std::mt19937_64 rng_;
  std::mt19937_64 pauses_;
  double start_;
  // -1 means that no such file was asked for.
  int logFd_ = -1;
  int timesFd_ = -1;
  // Set by Open and relative to the BBS directory; OpenBase compares it with lockFile_, so both
  // must keep the same spelling.
  std::string base_;
  long added_ = 0;
  long stamp_ = 0;
  std::string editFile_, editText_;
  double editEnd_ = 0;
  int lockFd_ = -1;
  std::string lockFile_, lockKind_;
  double lockEnd_ = 0;
};

// False means wrong usage, and *s may then be partly filled. Options other than --help and
// --forever take the next argument as their value, whatever it looks like. Those with text values
// are tested before the number check; the ones after it need a number of 0 or more.
bool ParseArgs(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::printf("Usage: %s%s", programName, kHelp);
      std::exit(0);
    }
    if (a == "--forever") {
      s->forever = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // The whole value must be a number: "5x" stops before its end and is refused, as are "" and
    // "-1".
    bool number = !v.empty() && *end == '\0' && d >= 0;
    auto percent = [&](int* out) {
      // Above 100 is refused before the fraction is cut off: 12.9 becomes 12, but 100.5 fails.
      if (!number || d > 100) return false;
      *out = static_cast<int>(d);
      return true;
    };
    if (a == "--dir") {
      s->dir = v;
    } else if (a == "--log") {
      s->log = v;
    } else if (a == "--times") {
      s->times = v;
    } else if (a == "--subject") {
      s->subject = v;
    } else if (a == "--order") {
      if (v != "record" && v != "text" && v != "random") return false;
      s->order = v;
    } else if (a == "--lock-on") {
      if (v != "base" && v != "text" && v != "any") return false;
      s->lockOn = v;
    } else if (a == "--lock-kind") {
      if (v != "ofd" && v != "posix" && v != "flock" && v != "random") return false;
      s->lockKind = v;
    } else if (!number) {
      return false;
    } else if (a == "--every") {
      s->every = d;
    } else if (a == "--every-max") {
      s->everyMax = d;
    } else if (a == "--new") {
      if (!percent(&s->newMessage)) return false;
    } else if (a == "--seconds") {
      s->seconds = d;
    } else if (a == "--messages") {
      s->messages = static_cast<long>(d);
    } else if (a == "--seed") {
      s->seed = static_cast<unsigned long>(d);
    } else if (a == "--busy") {
      s->busy = d;
    } else if (a == "--gap") {
      s->gap = d;
    } else if (a == "--held") {
      if (!percent(&s->held)) return false;
    } else if (a == "--rewrite") {
      if (!percent(&s->rewrite)) return false;
    } else if (a == "--counter") {
      if (!percent(&s->counter)) return false;
    } else if (a == "--hold") {
      if (!percent(&s->hold)) return false;
    } else if (a == "--edit") {
      if (!percent(&s->edit)) return false;
    } else if (a == "--lock") {
      if (!percent(&s->lock)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Keeps what follows the last slash. The pointer stays good, as argv lives as long as the
  // program.
  if (argc > 0 && argv[0][0] != '\0') {
    const char* slash = std::strrchr(argv[0], '/');
    programName = slash ? slash + 1 : argv[0];
  }
  Settings s;
  if (!ParseArgs(argc, argv, &s)) {
    std::fprintf(stderr, "Usage: %s%s", programName, kHelp);
    return 2;
  }
  // Installed before the simulator touches the directory, so that a stop signal leads to the final
  // Settle instead of ending the process with a text file missing.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  Simulator sim(s);
  if (!sim.Open()) return 1;
  double start = Now();
  double end = s.forever ? 1e300 : start + s.seconds;
  // The first step comes after a pause, not at once. With the defaults, steps fall at 20 and 40 s;
  // at 60 s the end is checked first.
  double nextTick = start + sim.Pause();
  sim.Log("start - - - seed " + std::to_string(s.seed));
  while (!stopSignal) {
    // Checked before sleeping, so the run ends right after the last message asked for, without
    // another pause.
    if (s.messages > 0 && sim.added() >= s.messages) break;
    double wake = std::min(std::min(nextTick, sim.NextBusyEnd()), end);
    SleepUntil(wake);
    if (stopSignal) break;
    // Before the step, so that an edit or a lock that is due has ended and Tick may start a new
    // one.
    sim.Settle(false);
    double now = Now();
    if (now >= end) break;
    if (now >= nextTick) {
      sim.Tick();
      // Counted from the planned time, not from now, so small delays do not add up. When a step
      // outlasts the pause, the missed steps are dropped: with --every 1 and --gap 3, a step begun
      // at 1 s ends at 4 s and the next is set to 4, not 2.
      nextTick += sim.Pause();
      if (nextTick < Now()) nextTick = Now();
    }
  }
  // Ends an open edit or lock early, before the closing log line.
  sim.Settle(true);
  sim.Log("end - - - " + std::to_string(sim.added()) + " messages");
  return 0;
}
