#include "core/missing_text.h"

#include <string>

#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

// The record as this version writes it, one line:
//   "v2 1043 2 845000 6e5c9d6a-4f2b-4a8e-8f0e-2b9d1c3f7a10 5234567"
// the message, the cycles, the real time away so far in ms, and the stamp
// of the latest cycle: its boot ("-" when the host could not tell) and the
// ms since that boot. The leading word keeps an older version from taking
// the line for its own record ("1043 2 29213456": the message, the
// cycles, the local minute of the first), which this version still reads:
// the message and its cycles are kept, and the time starts at the next
// cycle, for a wall-clock minute says nothing of real time.
constexpr char kFormat[] = "v2";
constexpr int64_t kMostCycles = 1'000'000;
constexpr int64_t kMostAwayMs = int64_t{1} << 50;

constexpr char kCountedAfresh[] = "; missing message texts are counted afresh";
constexpr char kThisRunOnly[] = "; the count of the missing message text is kept in this run only";
constexpr char kStaysBehind[] = "; it is left as it is";

// The blank-separated words of a line.
class Words {
 public:
  explicit Words(const Text& line) : line_(line) {}
  // The next word; "" at the end.
  Text Next() {
    while (at_ < line_.size() && line_[at_] == ' ') ++at_;
    const std::size_t from = at_;
    while (at_ < line_.size() && line_[at_] != ' ') ++at_;
    return line_.substr(from, at_ - from);
  }
  bool AtEnd() {
    while (at_ < line_.size() && line_[at_] == ' ') ++at_;
    return at_ == line_.size();
  }

 private:
  const Text& line_;
  std::size_t at_ = 0;
};

// A whole number of 1 to 15 digits in [least, most].
bool Number(const Text& word, int64_t least, int64_t most, int64_t* value) {
  if (word.empty() || word.size() > 15) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  *value = std::stoll(word);
  return *value >= least && *value <= most;
}

// A boot's identity as the host gives it (a UUID), "-" for none.
bool Boot(const Text& word, Text* boot) {
  if (word == "-") {
    boot->clear();
    return true;
  }
  if (word.empty() || word.size() > 64) return false;
  for (char c : word) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!allowed) return false;
  }
  *boot = word;
  return true;
}

// Reads the record of `line` into *out; false when the line is no record
// of either form (*out is then left as it was).
bool Parse(const Text& line, MissingText* out) {
  Words words(line);
  const Text first = words.Next();
  int64_t number = 0;
  int64_t cycles = 0;
  if (first == kFormat) {
    int64_t away = 0;
    int64_t sinceBoot = 0;
    Text boot;
    if (!Number(words.Next(), 0, 65535, &number) ||
        !Number(words.Next(), 1, kMostCycles, &cycles) ||
        !Number(words.Next(), 0, kMostAwayMs, &away) || !Boot(words.Next(), &boot) ||
        !Number(words.Next(), 0, kMostAwayMs, &sinceBoot) || !words.AtEnd()) {
      return false;
    }
    out->awayMs = away;
    out->stamped = true;
    out->last = host::BootStamp{boot, sinceBoot};
  } else {
    int64_t minute = 0;
    if (!Number(first, 0, 65535, &number) || !Number(words.Next(), 1, kMostCycles, &cycles) ||
        !Number(words.Next(), 0, kMostAwayMs, &minute) || !words.AtEnd()) {
      return false;
    }
    out->awayMs = 0;
    out->stamped = false;
  }
  out->number = std::to_string(number);
  out->cycles = static_cast<int>(cycles);
  return true;
}

Text Record(const MissingText& w) {
  return Text(kFormat) + " " + w.number + " " + std::to_string(w.cycles) + " " +
         std::to_string(w.awayMs) + " " + (w.last.boot.empty() ? Text("-") : w.last.boot) + " " +
         std::to_string(w.last.sinceBootMs) + "\r\n";
}

// A warning about the file, on standard error; the same one is not given
// twice in a row.
void Warn(Monitor& m, const Text& line) {
  if (line == m.missingText.warned) return;
  m.missingText.warned = line;
  m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kWarning, line, "", "", true));
}

// The failure of the file's own work, told as a warning: it is never the
// error handler's.
void WarnOfFailure(Monitor& m, const textio::Error& e, const char* consequence) {
  Warn(m, "tavelo: warning: " + ExplainMissingTextFailure(m, e) + consequence);
}

// The text channel closed after a failure on it, whatever the close says.
void CloseQuietly(Monitor& m) {
  try {
    m.channels.Close(kTextChannel);
  } catch (const textio::Error&) {
  }
}

}  // namespace

void LoadMissingText(Monitor& m) {
  MissingText& w = m.missingText;
  if (w.loaded) return;
  w.loaded = true;
  host::FileId id;
  if (m.host.files.IdentifyName(kMissingTextFileName, &id) == host::Fault::kNotFound) return;
  textio::Channels& ch = m.channels;
  Text line;
  try {
    // Only a regular file: a FIFO or a device there is refused at once.
    ch.Open(kMissingTextFileName, kTextChannel, textio::Mode::kInput, textio::Access::kDefault,
            textio::Sharing::kDefault, textio::kDefaultSlotLength, textio::Create::kNever,
            textio::FileKind::kRegularFile);
    if (!ch.AtEnd(kTextChannel)) line = ch.ReadLine(kTextChannel);
    ch.Close(kTextChannel);
  } catch (const textio::Error& e) {
    WarnOfFailure(m, e, kCountedAfresh);
    CloseQuietly(m);
    return;
  }
  if (!line.empty() && !Parse(line, &w)) {
    Warn(m, Text("tavelo: warning: ") + kMissingTextFileName + " in " +
                m.host.files.AbsolutePath(".") + " holds no count of a missing message text" +
                kCountedAfresh);
  }
}

bool CountMissingText(Monitor& m, const Text& number) {
  LoadMissingText(m);
  MissingText& w = m.missingText;
  const host::BootStamp now = m.host.clock.SinceBoot();
  if (w.number != number) {
    w.number = number;
    w.cycles = 0;
    w.awayMs = 0;
    w.stamped = false;
  } else if (w.stamped && now.sinceBootMs >= w.last.sinceBootMs &&
             (w.stampedInRun || (!now.boot.empty() && now.boot == w.last.boot))) {
    // An interval of one boot's clock; one across a reboot is not counted.
    w.awayMs += now.sinceBootMs - w.last.sinceBootMs;
    if (w.awayMs > kMostAwayMs) w.awayMs = kMostAwayMs;
  }
  w.last = now;
  w.stamped = true;
  w.stampedInRun = true;
  if (w.cycles < kMostCycles) w.cycles += 1;
  w.dirty = true;
  return w.cycles >= kMissingCycles && w.awayMs >= int64_t{kMissingMinutes} * 60'000;
}

void ForgetMissingText(Monitor& m, const Text& number) {
  LoadMissingText(m);
  MissingText& w = m.missingText;
  if (w.number != number) return;
  w.number.clear();
  w.cycles = 0;
  w.awayMs = 0;
  w.stamped = false;
  w.dirty = true;
}

// The new file takes the state file's owner and permissions: a run as root
// must not leave a file that a later run as the BBS's user cannot rewrite.
// A failure is tried again at the next rewrite.
void StoreMissingText(Monitor& m) {
  MissingText& w = m.missingText;
  if (!w.dirty) return;
  try {
    if (w.number.empty()) {
      host::FileId id;
      if (m.host.files.IdentifyName(kMissingTextFileName, &id) != host::Fault::kNotFound) {
        m.channels.Delete(kMissingTextFileName);
      }
    } else {
      m.channels.ReplaceFile(kMissingTextFileName, Record(w), false, kStateFileName);
    }
  } catch (const textio::Error& e) {
    WarnOfFailure(m, e, w.number.empty() ? kStaysBehind : kThisRunOnly);
    return;
  }
  w.dirty = false;
  w.warned.clear();
}

void TellReportedWithoutText(Monitor& m, const Text& number, bool inUse) {
  const MissingText& w = m.missingText;
  const int64_t minutes = w.awayMs / 60'000;
  const Text why = Text("its text file \"") + number + "\" " +
                   (inUse ? "is in use by another program" : "is missing") + ": not read in " +
                   std::to_string(w.cycles) + " cycles over " + std::to_string(minutes) +
                   (minutes == 1 ? " minute" : " minutes");
  m.host.terminal.WriteLogLine(
      host::LogLine(host::LineKind::kTextMissing,
                    "tavelo: message " + number + ": reported without its text: " + why, number,
                    why, m.options.singleCycle));
}

Text MissingTextProgress(const Monitor& m, const Text& number) {
  const MissingText& w = m.missingText;
  if (!w.loaded || w.number != number || w.cycles < 1) return Text();
  const int64_t minutes = w.awayMs / 60'000;
  const Text sofar = w.cycles == 1
                         ? Text("1 cycle")
                         : std::to_string(w.cycles) + " cycles over " + std::to_string(minutes) +
                               (minutes == 1 ? " minute" : " minutes");
  return "not read in " + sofar + " so far: after " + std::to_string(kMissingCycles) +
         " cycles over " + std::to_string(kMissingMinutes) +
         " minutes it is reported without its text";
}

}  // namespace tavelo::core
