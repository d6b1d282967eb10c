// The rules of what the journal is told. See journal.h.
#include "host/journal.h"

#include <array>

#include "host/console_filter.h"

namespace tavelo::host {
namespace {

// Makes journal entries from two sources and turns them into fields. Console bytes pass through
// ConsoleLines, which cuts them into lines and gives each the mark in force; log lines pass
// through EntryOf. Both clean their text with JournalText, and JournalFields adds what this table
// holds for the kind. Rows must stand in the order of LineKind, because the enum's value is the
// index.
constexpr std::array<LineKindInfo, 22> kKinds = {{
    {"console", "80ca7c564dc4404093fa123a02e0b1a4", Priority::kInfo},
    {"start-up", "1bec2211bb044cf3a8d60c2c63d3f215", Priority::kInfo},
    {"column-header", "90f6188892134227985b957c5a7109d4", Priority::kInfo},
    {"summary", "91d6383e92424d89a862c8e357276c1a", Priority::kInfo},
    {"removed", "660469ae6e924bf2bfd56314c83284c2", Priority::kInfo},
    {"cycle-end", "40f713b5562c4ca7918bf8d65beb0190", Priority::kInfo},
    {"hold", "dee334d5b4fb4fe6b12ca4597432eeb4", Priority::kInfo},
    {"release", "2702fa507ce44a8f91e884bfe6185823", Priority::kInfo},
    {"log-view", "478c0456a32a4876aafd8232f710ac64", Priority::kInfo},
    {"log-cleared", "078f273b479a4aaf883b5b81922ccf8c", Priority::kInfo},
    {"log-reopened", "7c17832a95674e6b8ebcfa2249c1235b", Priority::kInfo},
    {"file-in-edit", "8d33e448e913463194015edb5205cf79", Priority::kWarning},
    {"forward", "097192afb034472c8cf7fe4cb6e81bd0", Priority::kWarning},
    {"output-device", "97f7437acd954311adfe1c1030396878", Priority::kWarning},
    {"notify-fail", "f158572a1756475eb8ded277be2719e6", Priority::kWarning},
    {"notify-output", "6778810e606f4ed4a4e355150980d848", Priority::kInfo},
    {"text-missing", "0d1505a41fa147ecbc24dc66f794958a", Priority::kWarning},
    {"warning", "d2a7be41fd4c480c8c50d2b0049085f7", Priority::kWarning},
    {"state-missing", "42eb4d6d70174b96822079e61ef0ea24", Priority::kErr},
    {"base-missing", "218b2ea16a2d4f69b8b183e596fcc0ae", Priority::kErr},
    {"report-refused", "f13db4a1021645889e70c89d6c142d55", Priority::kErr},
    {"error-end", "5fe786a47cfd464cafc0346eaeaeca51", Priority::kErr},
}};
// Catches a missing or extra row, but not two rows swapped. A kind added after kErrorEnd must take
// its place here.
static_assert(kKinds.size() == static_cast<std::size_t>(LineKind::kErrorEnd) + 1);

constexpr std::string_view kOwnPrefix = "tavelo: ";

// The length of the whole UTF-8 character at the start of `rest`, 0 when
// it does not start with one.
std::size_t CharacterLength(std::string_view rest) {
  // `rest` must not be empty. The lead byte sets the length; 0xC0, 0xC1 and bytes above 0xF4 begin
  // no valid UTF-8 character.
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  // The size is tested first, so a character cut off at the end of the text counts as broken.
  if (rest.size() < length || SingleCodePoint(rest.substr(0, length)) < 0) return 0;
  return length;
}

}  // namespace

const LineKindInfo& InfoOf(LineKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::vector<LineKind> AllLineKinds() {
  std::vector<LineKind> all;
  for (std::size_t i = 0; i < kKinds.size(); ++i) all.push_back(static_cast<LineKind>(i));
  return all;
}

std::string JournalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\t') {
        out += ' ';
      } else if (b == 0x7F || (b < 0x20 && b != 0)) {
        out += '.';
      } else if (b != 0) {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t length = CharacterLength(text.substr(i));
    if (length == 0) {
      // Only one byte is passed over, so a good character right after a broken one survives: E2 82
      // 41 gives two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += '.';  // a C1 control
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

JournalEntry EntryOf(const LogLine& line) {
  std::string_view text = line.text;
  // Cut before cleaning, and once only; the same words further on in the line stay.
  if (text.substr(0, kOwnPrefix.size()) == kOwnPrefix) text.remove_prefix(kOwnPrefix.size());
  return JournalEntry{line.kind, JournalText(text), JournalText(line.number),
                      JournalText(line.reason)};
}

std::vector<std::string> JournalFields(const JournalEntry& entry) {
  const LineKindInfo& info = InfoOf(entry.kind);
  std::vector<std::string> fields = {
      "MESSAGE=" + JournalText(entry.message),
      "PRIORITY=" + std::to_string(static_cast<int>(info.priority)),
      std::string("MESSAGE_ID=") + info.messageId,
      "SYSLOG_IDENTIFIER=tavelo",
      std::string("TAVELO_NOTE=") + info.name,
  };
  if (const std::string number = JournalText(entry.number); !number.empty()) {
    fields.push_back("TAVELO_MSG_NUMBER=" + number);
  }
  if (const std::string reason = JournalText(entry.reason); !reason.empty()) {
    fields.push_back("TAVELO_REASON=" + reason);
  }
  return fields;
}

std::optional<JournalEntry> ConsoleLines::Entry(std::string_view line) const {
  std::string message = JournalText(line);
  // JournalText has already cut the blanks at the end, so a line of blanks is empty by now.
  if (message.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return JournalEntry{current_.kind, std::move(message), current_.number, current_.reason};
}

// The state lasts between calls, so a line or a character may arrive in pieces: "ab\r" and then
// "\ncd" gives the entry "ab" and leaves "cd" open.
std::vector<JournalEntry> ConsoleLines::Feed(std::string_view bytes) {
  std::vector<JournalEntry> lines;
  for (char c : bytes) {
    if (c == '\n') {
      if (!open_.empty() && open_.back() == '\r') open_.pop_back();
      if (std::optional<JournalEntry> e = Entry(open_)) lines.push_back(std::move(*e));
      open_.clear();
      begun_ = false;
      current_ = LineMark{};
      continue;
    }
    if (!begun_) {
      begun_ = true;
      // The line's first byte takes the pending mark, so a mark set in mid-line waits for the next
      // line. A bare line feed leaves it pending, but a blank or a CR takes it.
      current_ = pending_.value_or(LineMark{});
      pending_.reset();
    }
    open_ += c;
  }
  return lines;
}

std::optional<JournalEntry> ConsoleLines::TakeOpenLine() {
  std::string_view line = open_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::optional<JournalEntry> e = Entry(line);
  // Only the bytes go; begun_ and current_ stay, so the rest of the line keeps its mark. After
  // "Name? " is taken as "Name?", "yes\n" gives "yes" under the same mark, and a lone line end
  // gives nothing.
  open_.clear();
  return e;
}

}  // namespace tavelo::host
