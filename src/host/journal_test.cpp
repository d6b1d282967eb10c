// The rules of what the journal is told: the text an entry holds, the
// fields of an entry, the kinds with their ids and priorities, and the
// console cut into lines.
#include "host/journal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tavelo::host {

void PrintTo(const JournalEntry& e, std::ostream* os) {
  *os << InfoOf(e.kind).name << " \"" << e.message << "\" #" << e.number << " (" << e.reason << ")";
}

namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class JournalTextTest : public ::testing::TestWithParam<TextCase> {};

// No byte a terminal or journalctl would act on, and valid UTF-8 whatever
// came in: a NUL of a subject shows as nothing, as on a terminal.
TEST_P(JournalTextTest, HoldsNoControlAndOnlyWholeCharacters) {
  EXPECT_EQ(JournalText(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JournalTextTest,
    ::testing::Values(TextCase{"Plain", "  4711 BF  1234 ALL", "  4711 BF  1234 ALL"},
                      TextCase{"NulLeftOut", std::string("SUBJ\0ECT", 8), "SUBJECT"},
                      TextCase{"TabAsBlank", "a\tb", "a b"},
                      TextCase{"EscapeAndBellAsDots", "\x1b[2J\x07x", ".[2J.x"},
                      TextCase{"DeleteAsDot", "a\x7f", "a."},
                      TextCase{"C1CodePointAsDot", "a\xc2\x85z", "a.z"},
                      TextCase{"LetterAbove7FPasses", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
                      TextCase{"StrayByteAsReplacement", "a\xff", "a\xef\xbf\xbd"},
                      TextCase{"OverlongAsReplacements", "\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
                      TextCase{"CutCharacterAsReplacement", "a\xe2\x82",
                               "a\xef\xbf\xbd\xef\xbf\xbd"},
                      TextCase{"LineEndsAsDots", "a\r\nb", "a..b"},
                      TextCase{"BlanksAtTheEndCut", "note   ", "note"}));

TEST(JournalFieldsTest, EveryFieldOfAnEntryAndOnlyThoseWithAValue) {
  const std::string kReason = "TAVELO_REASON=cannot write the printer \"LPT1:\": device timeout";
  const JournalEntry withAll{LineKind::kOutputDevice, "0412/1305 [OUTPUT DEVICE ERROR]", "4711",
                             "cannot write the printer \"LPT1:\": device timeout"};
  EXPECT_EQ(JournalFields(withAll),
            (std::vector<std::string>{"MESSAGE=0412/1305 [OUTPUT DEVICE ERROR]", "PRIORITY=4",
                                      "MESSAGE_ID=97f7437acd954311adfe1c1030396878",
                                      "SYSLOG_IDENTIFIER=tavelo", "TAVELO_NOTE=output-device",
                                      "TAVELO_MSG_NUMBER=4711", kReason}));
  const JournalEntry plain{LineKind::kSummary, "  4711 x\x1b", "", ""};
  EXPECT_EQ(JournalFields(plain),
            (std::vector<std::string>{"MESSAGE=  4711 x.", "PRIORITY=6",
                                      "MESSAGE_ID=91d6383e92424d89a862c8e357276c1a",
                                      "SYSLOG_IDENTIFIER=tavelo", "TAVELO_NOTE=summary"}));
}

// journalctl MESSAGE_ID=... and TAVELO_NOTE=... each find one kind: no id
// or name is given twice, and each id is 128 bits in hexadecimal.
TEST(LineKindsTest, EachKindHasANameAndAnIdOfItsOwn) {
  std::set<std::string> names;
  std::set<std::string> ids;
  for (LineKind kind : AllLineKinds()) {
    const LineKindInfo& info = InfoOf(kind);
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_TRUE(ids.insert(info.messageId).second) << info.name;
    const std::string id = info.messageId;
    EXPECT_EQ(id.size(), 32u) << info.name;
    for (char c : id) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << info.name;
  }
}

TEST(LineKindsTest, ReportsAtInfoFailuresAtWarningErrorEndsAtErr) {
  struct Row {
    LineKind kind;
    Priority priority;
  };
  for (const Row& r :
       {Row{LineKind::kSummary, Priority::kInfo}, Row{LineKind::kCycleEnd, Priority::kInfo},
        Row{LineKind::kFileInEdit, Priority::kWarning}, Row{LineKind::kForward, Priority::kWarning},
        Row{LineKind::kOutputDevice, Priority::kWarning},
        Row{LineKind::kNotifyFail, Priority::kWarning},
        Row{LineKind::kTextMissing, Priority::kWarning},
        Row{LineKind::kStateMissing, Priority::kErr}, Row{LineKind::kErrorEnd, Priority::kErr}}) {
    EXPECT_EQ(InfoOf(r.kind).priority, r.priority) << InfoOf(r.kind).name;
  }
}

TEST(LogLineTest, TheEntryLeavesTheProgramsOwnPrefixOut) {
  const LogLine line{LineKind::kNotifyFail,
                     "tavelo: message 4711: the notification command \"curl\" failed with exit "
                     "status 6",
                     "4711", "failed with exit status 6", true};
  EXPECT_EQ(EntryOf(line),
            (JournalEntry{LineKind::kNotifyFail,
                          "message 4711: the notification command \"curl\" failed with exit "
                          "status 6",
                          "4711", "failed with exit status 6"}));
  EXPECT_EQ(EntryOf(LogLine{LineKind::kWarning, "0412/1305 [FORWARD IN PROGRESS]"}).message,
            "0412/1305 [FORWARD IN PROGRESS]");
}

// The console's line discipline leaves lines open: a stamped note stays
// open until the next line's line end. Each line is an entry as soon as it
// is complete, an open one is taken before the wait sleeps, and its line
// end later makes no second entry; a mark holds for the next line that
// begins, not for the one open when it is given.
TEST(ConsoleLinesTest, EachLineOnceWithTheMarkOfItsOwn) {
  ConsoleLines lines;
  std::vector<JournalEntry> got;
  const auto feed = [&](const std::string& bytes) {
    for (JournalEntry& e : lines.Feed(bytes)) got.push_back(std::move(e));
  };
  const auto take = [&] {
    if (auto e = lines.TakeOpenLine()) got.push_back(std::move(*e));
  };
  lines.Mark(LineMark{LineKind::kStartUp});
  feed("   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [");
  feed("REPORT.LOG]\r\n");
  feed("\r\n");
  feed("\r\n");
  lines.Mark(LineMark{LineKind::kColumnHeader});
  feed("  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject");
  take();  // the wait sleeps with the header open
  lines.Mark(LineMark{LineKind::kSummary, "4711"});
  feed("\r\n");  // the open header's line end: no entry
  feed("  4711");
  feed(std::string(" BF   1234 ALL   DL1ABC DB0XYZ 0412/1300 HELLO") + '\0' + "\r\n");
  feed("\r\n");
  lines.Mark(LineMark{LineKind::kCycleEnd});
  feed(std::string(39, ' ') + "0412/1305 [END OF HOURLY CYCLE]");
  take();
  take();  // nothing left to take
  feed("\r\n");
  feed(" Hit any key to return to system...");
  take();

  EXPECT_EQ(
      got,
      (std::vector<JournalEntry>{
          {LineKind::kStartUp, "   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [REPORT.LOG]", "",
           ""},
          {LineKind::kColumnHeader, "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject", "",
           ""},
          {LineKind::kSummary, "  4711 BF   1234 ALL   DL1ABC DB0XYZ 0412/1300 HELLO", "4711", ""},
          {LineKind::kCycleEnd, std::string(39, ' ') + "0412/1305 [END OF HOURLY CYCLE]", "", ""},
          {LineKind::kConsole, " Hit any key to return to system...", "", ""},
      }));
}

}  // namespace
}  // namespace tavelo::host
