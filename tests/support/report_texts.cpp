/*
 * Works out from a message record the texts the monitor should write, and compares logs with them.
 * SummaryLineOf gives the one-line form; ReportBlockOf splits a message text into lines and wraps
 * them in the full block. An ExpectedBlock carries a mask beside its bytes, which MatchBlock
 * follows so that stamps, status letters and the read count may vary. SplitLog cuts a log into
 * blocks that can be matched one by one, and JobText gives a block's text without its NULs and
 * with bare line feeds.
 */
#include "support/report_texts.h"

#include <algorithm>
#include <cstdlib>

namespace tavelo::test {

using bbsfiles::MessageRecord;

namespace {

std::string Raw(MessageRecord::Field f) {
  return std::string(reinterpret_cast<const char*>(f.data), static_cast<size_t>(f.width));
}

std::string Right(long v, size_t width) {
  std::string s = std::to_string(v);
  // A value wider than the column is kept whole and pushes the rest of the line right.
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string Left7(const std::string& s) {
  std::string t = s.substr(0, 7);
  t.resize(7, ' ');
  return t;
}

// A two-character piece as the age rule reads it: digits after blanks.
int Piece(const std::string& field, size_t at) {
  std::string p = field.substr(at, 2);
  int v = 0;
  for (char c : p) {
    // Blanks are skipped on either side, so " 5" and "5 " both give 5; any other character ends
    // the number, so "1x" gives 1.
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A blank holds the place of the minus sign; MatchBlock expects this position before the digits.
std::string NumberText(long v) { return v < 0 ? std::to_string(v) : " " + std::to_string(v); }

}  // namespace

// A field without a NUL gives an empty text here, while FieldUpToNul gives the whole field.
std::string FieldBeforeNul(MessageRecord::Field f) {
  std::string raw = Raw(f);
  size_t nul = raw.find('\0');
  return nul == std::string::npos ? std::string() : raw.substr(0, nul);
}

// The summary's To, From, at-BBS and date texts: the bytes before the first
// NUL, the whole field when it holds none.
std::string FieldUpToNul(MessageRecord::Field f) {
  std::string raw = Raw(f);
  return raw.substr(0, raw.find('\0'));
}

// Every month counts as 31 days, so from 28 February to 1 March is 31 + 1 - 28 = 4 days.
std::string AgeTextOf(const MessageRecord& r) {
  std::string d = Raw(r.Date()), t = Raw(r.Time()), rd = Raw(r.ReferenceDate()),
              rt = Raw(r.ReferenceTime());
  int hours = (((Piece(d, 0) - Piece(rd, 0)) * 12 + (Piece(d, 2) - Piece(rd, 2))) * 31 +
               (Piece(d, 4) - Piece(rd, 4))) *
                  24 +
              (Piece(t, 0) - Piece(rt, 0));
  // The hours wrap at 16 bits: four years are 35712 hours, which become -29824, shown as "-1242
  // DAYS,-16 HOURS". Division truncates toward zero, so days and rest never have opposite signs.
  int16_t h = static_cast<int16_t>(hours);
  int days = h / 24;
  int rest = h - 24 * days;
  return NumberText(days) + " DAYS," + NumberText(rest) + " HOURS";
}

std::string SummaryLineOf(const MessageRecord& r, bool reportBlock, bool heldOnly) {
  std::string typeStatus = std::string(1, static_cast<char>(r.TypeLetter())) +
                           std::string(bbsfiles::StatusLetters(r.Status()));
  typeStatus.resize(4, ' ');
  std::string date = FieldUpToNul(r.Date());
  // Keeps month and day: "930215" gives "0215".
  if (date.size() > 4) date = date.substr(date.size() - 4);
  std::string subject = Raw(r.Subject());
  size_t nul = subject.find('\0');
  // The NUL stays in the text and counts toward the width, so a subject of 30 characters loses it
  // in a 30-column line. Without a NUL the subject is empty.
  subject = nul == std::string::npos ? std::string() : subject.substr(0, nul + 1);
  subject = subject.substr(0, reportBlock ? 31 : 30);
  bool marker = !reportBlock && heldOnly && !bbsfiles::IsHeld(r.Status());
  return Right(r.MessageNumber(), 6) + (marker ? "*" : " ") + typeStatus + " " +
         Right(r.Size(), 5) + " " + Left7(FieldUpToNul(r.To())) + Left7(FieldUpToNul(r.From())) +
         Left7(FieldUpToNul(r.AtBbs())) + date + "/" + Raw(r.Time()).substr(0, 4) + " " + subject +
         "\r\n";
}

// A CR ends a line and takes a following LF with it; a lone LF stays inside the line, and a CR
// right after it is ordinary text. So "a\nb\r\nc" gives "a\nb" and "c", while "a\n\rb" is one
// line. Byte 0x1A ends the text, and a final line end adds no empty line.
std::vector<std::string> TextLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  bool bareLf = false;  // the byte before was an LF that did not follow a CR
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 0x1A) break;
    any = true;
    if (c == '\r' && !bareLf) {
      lines.push_back(cur);
      cur.clear();
      any = false;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    bareLf = c == '\n';
    // A NUL is dropped but still counts as content, so a last line of NULs alone gives an empty
    // line.
    if (c != '\0') cur += c;
  }
  if (any) lines.push_back(cur);
  return lines;
}

ExpectedBlock ReportBlockOf(const MessageRecord& r, const std::string& text, int routingLevel,
                            bool variable, const std::string& stamp) {
  return ReportBlockOfLines(r, TextLinesOf(text), routingLevel, variable, stamp);
}

ExpectedBlock ReportBlockOfLines(const MessageRecord& r, const std::vector<std::string>& lines,
                                 int routingLevel, bool variable, const std::string& stamp) {
  ExpectedBlock e;
  // Bytes and mask grow together and must stay equal in length: '=' wants the exact byte, 'd' any
  // digit, '?' anything.
  auto add = [&](const std::string& s, char mask = '=') {
    e.bytes += s;
    e.mask += std::string(s.size(), mask);
  };
  add(kSeparator + "\r\n");
  add(kColumnHeader + "\r\n");
  std::string summary = SummaryLineOf(r, true, false);
  if (variable) {
    add(summary.substr(0, 8));
    // Six columns of number, the marker and the type letter come first, so the status letters are
    // at 8 to 10.
    add(summary.substr(8, 3), '?');
    add(summary.substr(11));
  } else {
    add(summary);
  }
  add("\r\n");
  if (stamp.empty()) {
    add("R:");
    add("000000", 'd');
    add("/");
    add("0000", 'd');
    add("z");
  } else {
    add(stamp);
  }
  add(" " + std::to_string(r.StampNumber()) + "@TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\r\n");

  // The routing filter of the level.
  int state = 0;
  std::string previous;
  for (const std::string& line : lines) {
    bool routing = line.size() >= 2 && line[0] == 'R' && line[1] == ':';
    // Level 1 keeps every R: line and level 0 none. Level 2 keeps the first and last of the first
    // run: R:a, R:b, R:c, text gives R:a, R:c, text. The last is known only when another kind of
    // line follows, hence previous; a run of one line is written twice.
    if (routingLevel == 2 && state == 1 && !routing) {
      state = 2;
      add(previous + "\r\n");
    }
    if (routing) {
      if (routingLevel == 2 && state == 0) {
        state = 1;
        add(line + "\r\n");
      }
      if (routingLevel == 1) add(line + "\r\n");
    } else {
      add(line + "\r\n");
    }
    previous = line;
  }
  add("\r\n");
  add("BID$: " + FieldBeforeNul(r.Bid()) + "\r\n");
  add("AGED:" + AgeTextOf(r) + "\r\n");
  add("HIER: " + FieldBeforeNul(r.Hier()) + "\r\n");
  if (variable) {
    // The bytes stop at "READ:", and this flag makes MatchBlock parse the count and the ending
    // itself.
    e.anyReadCount = true;
    add("READ:");
  } else {
    add("READ:" + NumberText(r.ReadCount()) + "  TIMES\r\n\r\n");
  }
  return e;
}

// Bytes are compared before lengths, so a short piece is kPrefix only while all it holds agrees.
BlockMatch MatchBlock(const ExpectedBlock& e, std::string_view c) {
  size_t n = std::min(c.size(), e.bytes.size());
  for (size_t i = 0; i < n; ++i) {
    char m = e.mask[i];
    if (m == '?') continue;
    if (m == 'd' ? (c[i] < '0' || c[i] > '9') : c[i] != e.bytes[i]) return BlockMatch::kDifferent;
  }
  if (c.size() < e.bytes.size()) return BlockMatch::kPrefix;
  if (!e.anyReadCount)
    return c.size() == e.bytes.size() ? BlockMatch::kComplete : BlockMatch::kDifferent;
  // The rest: a sign position, digits, then "  TIMES", a line end and an
  // empty line.
  std::string_view rest = c.substr(e.bytes.size());
  const std::string_view tail = "  TIMES\r\n\r\n";
  size_t i = 0;
  if (i < rest.size() && rest[i] != ' ' && rest[i] != '-') return BlockMatch::kDifferent;
  if (i < rest.size()) ++i;
  size_t digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
  // Tested before the digit count, so a piece ending right after "READ: " is still a prefix, while
  // "READ: x" is different.
  if (i == rest.size()) return BlockMatch::kPrefix;
  if (digits == 0) return BlockMatch::kDifferent;
  std::string_view t = rest.substr(i);
  if (t.size() < tail.size()) {
    return tail.substr(0, t.size()) == t ? BlockMatch::kPrefix : BlockMatch::kDifferent;
  }
  return t == tail ? BlockMatch::kComplete : BlockMatch::kDifferent;
}

std::vector<LogBlock> SplitLog(const std::string& log, std::string* beforeFirst) {
  // A separator line, its empty line and the column header start a block.
  const std::string start = kSeparator + "\r\n  Msg# ";
  std::vector<LogBlock> blocks;
  size_t at = log.find(start);
  // When no block starts, the whole log goes to beforeFirst.
  if (beforeFirst) *beforeFirst = log.substr(0, std::min(at, log.size()));
  // A block cut short before its header is also one: the last bytes of a
  // log may be just the start of a separator.
  while (at != std::string::npos) {
    size_t next = log.find(start, at + 1);
    LogBlock b;
    b.offset = at;
    b.bytes = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const size_t numberAt = kSeparator.size() + 2 + 58;
    // The number is the first six columns of the summary line; a block cut before their end keeps
    // LogBlock's default.
    if (b.bytes.size() >= numberAt + 6) {
      b.number = std::strtol(b.bytes.substr(numberAt, 6).c_str(), nullptr, 10);
    }
    blocks.push_back(std::move(b));
    at = next;
  }
  return blocks;
}

std::string JobText(const std::string& block) {
  std::string out;
  for (std::size_t k = 0; k < block.size(); ++k) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (block[k] == '\r' && k + 1 < block.size() && block[k + 1] == '\n') continue;
    if (block[k] != '\0') out += block[k];
  }
  return out;
}

}  // namespace tavelo::test
