/*
 * Keeps count of the cycles that found one message's text file missing, and decides when the
 * report should stop waiting for it. The record is read from disk at the first count or forget of
 * a run, changed in memory, and written back only when it was marked dirty. A single message is
 * tracked at a time, so a miss of another one replaces the record.
 */
#include "core/missing_text.h"

#include <string>

#include "core/monitor.h"
#include "platform/civil_date.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

// Whole minutes on the local clock, so two readings subtract correctly across midnight or a
// month's end: day 1 at 01:05 gives (1 * 24 + 1) * 60 + 5 = 1505.
int64_t MinuteNow(platform::Host& host) {
  const platform::LocalTime t = host.clock.Now();
  return (platform::DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute;
}

// "1043 2 29213456": the message, the misses, the minute of the first one.
// Anything else in the file reads as no record (the count starts afresh).
void Parse(const Text& line, MissingText* out) {
  std::size_t at = 0;
  const auto next = [&](int64_t* value) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // Fifteen digits at most keep std::stoll within 64 bits, so a damaged file can't make it
    // throw.
    if (at == from || at - from > 15) return false;
    *value = std::stoll(line.substr(from, at - from));
    return true;
  };
  int64_t number = 0;
  int64_t cycles = 0;
  int64_t first = 0;
  // The calls run left to right, each going on where the one before stopped; `out` is untouched
  // unless all three numbers pass.
  if (!next(&number) || !next(&cycles) || !next(&first) || cycles < 1 || cycles > 1000000) return;
  out->number = std::to_string(number);
  out->cycles = static_cast<int>(cycles);
  out->firstMinute = first;
}

void Load(Monitor& m) {
  if (m.missingText.loaded) return;
  // Set before the file is touched: an absent file, or an error while reading, isn't tried again
  // in this run.
  m.missingText.loaded = true;
  platform::FileId id;
  if (m.host.files.IdentifyName(kMissingTextFileName, &id) != platform::Fault::kNone) return;
  textio::Channels& ch = m.channels;
  ch.OpenByLetter("I", kTextChannel, kMissingTextFileName);
  const Text line = ch.AtEnd(kTextChannel) ? Text() : ch.ReadLine(kTextChannel);
  ch.Close(kTextChannel);
  Parse(line, &m.missingText);
}

}  // namespace

bool CountMissingText(Monitor& m, const Text& number) {
  Load(m);
  MissingText& w = m.missingText;
  const int64_t now = MinuteNow(m.host);
  if (w.number != number || now < w.firstMinute) {
    // Another message, or a clock set back past the first miss: counted afresh.
    w.number = number;
    w.cycles = 0;
    w.firstMinute = now;
  }
  w.cycles += 1;
  w.dirty = true;
  // Both limits must be met: misses at minutes 1000, 1010 and 1020 make three cycles but span only
  // 20 minutes, so the answer stays false until a miss at 1060 or later.
  return w.cycles >= kMissingCycles && now - w.firstMinute >= kMissingMinutes;
}

// The file is looked for once in a run, at the first message reported.
void ForgetMissingText(Monitor& m, const Text& number) {
  Load(m);
  // Leaves another message's record alone and the dirty flag as it was, so an ordinary report
  // causes no disk write.
  if (m.missingText.number != number) return;
  m.missingText.number.clear();
  m.missingText.cycles = 0;
  m.missingText.dirty = true;
}

void StoreMissingText(Monitor& m) {
  MissingText& w = m.missingText;
  if (!w.dirty) return;
  if (w.number.empty()) {
    platform::FileId id;
    // Deleting an absent file raises an error, and a record counted and forgotten within one run
    // may never have reached the disk.
    if (m.host.files.IdentifyName(kMissingTextFileName, &id) == platform::Fault::kNone) {
      m.channels.Delete(kMissingTextFileName);
    }
  } else {
    m.channels.ReplaceFile(kMissingTextFileName,
                           w.number + " " + std::to_string(w.cycles) + " " +
                               std::to_string(w.firstMinute) + "\r\n",
                           false);
  }
  // Cleared last, so that an error in the delete or the write leaves the change pending for the
  // next call.
  w.dirty = false;
}

// Doesn't load the record itself: the text is empty until a count or forget in this run has done
// so.
Text MissingTextProgress(const Monitor& m, const Text& number) {
  const MissingText& w = m.missingText;
  if (!w.loaded || w.number != number) return Text();
  return "missing in " + std::to_string(w.cycles) + (w.cycles == 1 ? " cycle" : " cycles") +
         " so far: after " + std::to_string(kMissingCycles) + " cycles over " +
         std::to_string(kMissingMinutes) + " minutes it is reported without its text";
}

}  // namespace tavelo::core
