// The benchmark board: every choice comes from one small generator seeded by
// the caller, so a board can be made again anywhere, byte for byte.
#include "bench_board.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "host/civil_date.h"

namespace tavelo::bench {

namespace {

// splitmix64: fixed output on every platform and standard library (the
// standard distributions are not specified to the bit).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A whole number from lo to hi, both included.
  int Between(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // True in about `perMille` of 1000 calls.
  bool Chance(int perMille) { return Between(0, 999) < perMille; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& from) {
    return from[static_cast<std::size_t>(Between(0, static_cast<int>(N) - 1))];
  }

 private:
  uint64_t state_;
};

constexpr std::array<const char*, 48> kWords = {
    "the",     "net",    "node",    "link", "qso",       "band",     "beacon",  "antenna",
    "weather", "report", "meeting", "club", "tonight",   "repeater", "mode",    "packet",
    "radio",   "digi",   "forward", "mail", "station",   "power",    "cable",   "tower",
    "signal",  "noise",  "contest", "log",  "frequency", "test",     "message", "sysop",
    "please",  "thanks", "regards", "73",   "de",        "and",      "for",     "with",
    "from",    "new",    "old",     "sale", "wanted",    "info",     "update",  "dx"};
constexpr std::array<const char*, 10> kRegions = {"#BAY", "#NRW", "#HES", "#BW",  "#NDS",
                                                  "#SAR", "#SH",  "#BER", "#SAX", "#TH"};
constexpr std::array<const char*, 8> kTopics = {"ALL",  "WX",     "DX",   "AMSAT",
                                                "SALE", "PACKET", "INFO", "TNC"};
constexpr std::array<const char*, 5> kScopes = {"EU", "WW", "DL", "DEU", "EU"};
// Status bytes other than 0 and held: single letters, the combinations the
// status table knows, and values it shows as one blank.
constexpr std::array<uint8_t, 13> kOtherStatuses = {1, 2, 4, 8, 32, 5, 6, 36, 96, 100, 3, 16, 128};

std::string Callsign(Random& r) {
  std::string call;
  call += static_cast<char>('A' + r.Between(0, 25));
  call += static_cast<char>('A' + r.Between(0, 25));
  call += static_cast<char>('0' + r.Between(0, 9));
  int tail = r.Between(1, 3);
  for (int i = 0; i < tail; ++i) call += static_cast<char>('A' + r.Between(0, 25));
  return call;
}

struct Civil {
  int year, month, day, hour, minute;
};

Civil FromMinutes(int64_t minutes) {
  Civil c{};
  host::CivilFromDays(minutes / 1440, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(minutes % 1440 / 60);
  c.minute = static_cast<int>(minutes % 60);
  return c;
}

std::string TwoDigits(int v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}
std::string DateText(const Civil& c) {
  return TwoDigits(c.year % 100) + TwoDigits(c.month) + TwoDigits(c.day);
}
std::string TimeText(const Civil& c) { return TwoDigits(c.hour) + TwoDigits(c.minute); }

// Words up to exactly `length` characters, never ending in a blank.
std::string Words(Random& r, std::string line, std::size_t length) {
  while (line.size() < length) {
    if (!line.empty()) line += ' ';
    line += r.Pick(kWords);
  }
  line.resize(length);
  if (line.back() == ' ') line.back() = '.';
  return line;
}

std::string RoutingLine(Random& r, const Civil& when, const std::string& bbs, int number,
                        std::size_t length) {
  std::string line = "R:" + DateText(when) + "/" + TimeText(when) + "z @:" + bbs + "." +
                     r.Pick(kRegions) + ".DEU.EU #" + std::to_string(number);
  if (line.size() < length) line += " $:" + std::to_string(number) + bbs;
  return Words(r, line, length);
}

}  // namespace

tools::Board MakeBenchBoard(const BenchBoardOptions& options) {
  if (options.slots < 2) throw std::invalid_argument("a board needs at least 2 slots");
  Random r(options.seed);
  tools::Board board;
  for (int i = 0; i < 7; ++i) board.headerData += static_cast<char>(r.Between(0x20, 0x7E));

  const int64_t start = host::DaysFromCivil(1993, 1, 4) * 1440;
  int64_t now = start;
  int number = 0;
  int held = 0;
  const int records = options.slots - 1;
  board.messages.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    if (options.emptySlotsPerMille > 0 && i + 1 < records && r.Chance(options.emptySlotsPerMille)) {
      // A slot the BBS has emptied: all zeros.
      tools::BoardMessage empty;
      empty.sizeGiven = true;
      empty.hasTextFile = false;
      board.messages.push_back(std::move(empty));
      continue;
    }
    // About 3 numbers in 100 are missing: removed by the BBS. Message 1 is
    // always there.
    number += (number > 0 && r.Chance(30)) ? 2 : 1;
    if (number > 65535) {
      throw std::invalid_argument(
          "too many slots for 16-bit message numbers (more empty slots would fit them)");
    }
    now += r.Between(2, 40);
    const Civil when = FromMinutes(now);
    const Civil origin = FromMinutes(now - r.Between(0, 72 * 60));
    const bool bulletin = r.Chance(400);

    tools::BoardMessage m;
    bbsfiles::MessageRecord& rec = m.record;
    rec.SetStampNumber(static_cast<int16_t>(r.Between(0, 32767)));
    rec.SetReadCount(static_cast<int16_t>(r.Between(0, 50)));
    rec.SetMessageNumber(static_cast<uint16_t>(number));
    rec.SetTypeLetter(bulletin ? 'B' : (r.Chance(60) ? 'T' : 'P'));
    uint8_t status = 0;
    if (r.Chance(50)) {
      status = 64;
      ++held;
    } else if (r.Chance(250)) {
      status = r.Pick(kOtherStatuses);
    }
    rec.SetStatus(status);
    const std::string from = Callsign(r);
    const std::string bbs = "DB0" + std::string(1, static_cast<char>('A' + r.Between(0, 25))) +
                            std::string(1, static_cast<char>('A' + r.Between(0, 25)));
    rec.SetField(rec.To(), bulletin ? r.Pick(kTopics) : Callsign(r));
    rec.SetField(rec.From(), from);
    rec.SetField(rec.AtBbs(), bulletin ? r.Pick(kScopes) : bbs);
    rec.SetField(rec.Date(), DateText(when));
    rec.SetField(rec.Time(), TimeText(when));
    std::string subject = r.Pick(kWords);
    subject[0] = static_cast<char>(subject[0] - ('a' <= subject[0] && subject[0] <= 'z' ? 32 : 0));
    rec.SetField(rec.Subject(), Words(r, subject, static_cast<std::size_t>(r.Between(8, 60))));
    rec.SetField(rec.ReferenceDate(), DateText(origin));
    rec.SetField(rec.ReferenceTime(), TimeText(origin));
    rec.SetField(rec.Bid(), std::to_string(number) + "_" + from);
    rec.SetField(rec.Hier(), bbs + "." + r.Pick(kRegions) + ".DEU.EU");

    if (r.Chance(10)) {
      // A message the BBS keeps no text for: size 0, no text file.
      m.sizeGiven = true;
      m.hasTextFile = false;
      rec.SetSize(0);
    } else {
      // 3 to 30 lines of 20 to 79 characters, the first 1 to 4 routing lines;
      // the size is the text file's length (RenderBoard sets it).
      const int lines = r.Between(3, 30);
      const int routing = r.Between(1, std::min(4, lines - 1));
      for (int l = 0; l < lines; ++l) {
        const auto length = static_cast<std::size_t>(r.Between(20, 79));
        m.lines.push_back(l < routing ? RoutingLine(r, origin, bbs, number, length)
                                      : Words(r, "", length));
      }
    }
    board.messages.push_back(std::move(m));
  }
  board.holdCounter = static_cast<uint16_t>(held);
  board.state = options.stateNewest ? std::to_string(number) : "0";
  return board;
}

}  // namespace tavelo::bench
