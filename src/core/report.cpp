// The report of one message: its summary line on the console and, unless the
// held-only option filters it out, its report block on the report channel:
// separator, column header, summary again, stamp line, the message text with
// its routing lines filtered, and the BID, age, address and read-count lines.
#include <cstdint>
#include <exception>

#include "bbsfiles/message_base.h"
#include "core/missing_text.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {

namespace {

using bbsfiles::MessageRecord;
using textio::Item;
using textio::Mode;

const Text kNul(1, '\0');

Text Raw(MessageRecord::Field f) { return textio::FieldToText(f.data, f.width); }

// The bytes before the first NUL; a field without one is its whole width
// (the field's bytes only, never the bytes that follow it in the record), so
// that one damaged record is reported like any other instead of ending the
// program at every restart.
Text CutAtNul(MessageRecord::Field f) {
  Text raw = Raw(f);
  const int nul = textio::Instr(raw, kNul);
  return nul == 0 ? raw : textio::Left(raw, nul - 1);
}

// The texts of the summary line, all built before its first byte is printed,
// so that a damaged field fails with nothing of the message on the console.
struct Summary {
  uint16_t number = 0;
  int16_t size = 0;
  Text typeAndStatus;
  Text subject;  // up to and including the first NUL; empty without one
  Text to;
  Text from;
  Text atBbs;
  Text date;  // month and day
  Text time;  // the first 4 bytes as stored
};

Summary BuildSummary(const MessageRecord& r) {
  Summary s;
  s.number = r.MessageNumber();
  s.size = r.Size();
  Text type = textio::Concat(textio::Chr(r.TypeLetter()), bbsfiles::StatusLetters(r.Status()));
  s.typeAndStatus = textio::Concat(type, textio::Space(4 - static_cast<int>(type.size())));
  Text subject = Raw(r.Subject());
  s.subject = textio::Left(subject, textio::Instr(subject, kNul));
  s.to = CutAtNul(r.To());
  s.from = CutAtNul(r.From());
  s.atBbs = CutAtNul(r.AtBbs());
  s.date = textio::Right(CutAtNul(r.Date()), 4);
  s.time = textio::Left(Raw(r.Time()), 4);
  return s;
}

void PrintSummary(Monitor& m, int channel, const Summary& s, const Text& marker,
                  int subjectLength) {
  textio::Channels& ch = m.channels;
  ch.PrintUsing(channel, "######", {static_cast<double>(s.number)});
  ch.Print(channel, {marker, s.typeAndStatus, " "});
  ch.PrintUsing(channel, "#####", {static_cast<double>(s.size)});
  ch.Print(channel, " ");
  ch.PrintUsing(channel, "\\     \\", {s.to, s.from, s.atBbs});
  ch.Print(channel, {s.date, "/", s.time, " ", textio::Left(s.subject, subjectLength)}, true);
}

// The report as the web console's row shows it: the summary's fields,
// the subject as the summary has it without its NUL, and the block.
web::ReportRow RowOf(const Summary& s, const MessageRecord& r, const Text& block) {
  web::ReportRow row;
  row.number = s.number;
  row.status = s.typeAndStatus.substr(0, s.typeAndStatus.find_last_not_of(' ') + 1);
  row.size = s.size;
  row.to = s.to;
  row.from = s.from;
  row.at = s.atBbs;
  row.date = s.date + "/" + s.time;
  row.subject = s.subject.substr(0, s.subject.find('\0'));
  row.held = bbsfiles::IsHeld(r.Status());
  row.block = block;
  return row;
}

// Field text for the BID and HIER lines: carries its own step number.
Text FieldLine(Monitor& m, MessageRecord::Field f) {
  StepScope scope(m, kStepFieldText);
  return bbsfiles::FieldText(f);
}

// The message text on the report channel, with the routing lines filtered by
// the routing level: 0 leaves every routing line out, 1 keeps all of them,
// 2 keeps the first and the last line of the first run of routing lines.
void PrintText(Monitor& m) {
  textio::Channels& ch = m.channels;
  const int level = m.options.routingLevel;
  int state = 0;
  Text previous;
  Text line;
  while (!ch.AtEnd(kTextChannel)) {
    previous.swap(line);
    line = ch.ReadLine(kTextChannel);
    const bool routing = bbsfiles::IsRoutingLine(line);
    if (level == 2 && state == 1 && !routing) {
      state = 2;
      ch.Print(kReport, previous, true);
    }
    if (routing) {
      if (level == 2 && state == 0) {
        state = 1;
        ch.Print(kReport, line, true);
      }
      if (level == 1) ch.Print(kReport, line, true);
    } else {
      ch.Print(kReport, line, true);
    }
  }
}

// The message's text file, opened before anything of the report is
// printed: a file the BBS is editing, or holds, gives up the cycle with
// nothing of this message on the console or in the log, and the next cycle
// reports it whole. A text missing, or held by another program, so long
// that the message is reported without it (missing_text.h) gives the line
// that stands in its place; "" when the text is open.
Text OpenMessageText(Monitor& m, const Text& number) {
  m.step = kStepMessageText;
  LoadMissingText(m);
  try {
    m.channels.Open(number, kTextChannel, Mode::kInput, textio::Access::kDefault,
                    textio::Sharing::kDenyNone);
    return Text();
  } catch (const textio::Error& e) {
    const char* line = e.number() == textio::kFileNotFound       ? kMissingTextLine
                       : e.number() == textio::kPermissionDenied ? kTextInUseLine
                                                                 : nullptr;
    if (line == nullptr || !CountMissingText(m, number)) throw;
    TellReportedWithoutText(m, number, e.number() == textio::kPermissionDenied);
    return line;
  }
}

// The message whose report is under way, for the lines that explain a
// failure inside it; cleared when the report is whole.
class Reporting {
 public:
  Reporting(Monitor& m, const Text& number) : m_(m) { m_.reporting = number; }
  ~Reporting() {
    if (std::uncaught_exceptions() == uncaught_) m_.reporting.clear();
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

 private:
  Monitor& m_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace

void ReportMessage(Monitor& m, const MessageRecord& r, const Text& number) {
  textio::Channels& ch = m.channels;
  const Reporting reporting(m, number);
  m.step = kStepSummary;

  const Summary s = BuildSummary(r);
  const bool filtered = m.options.heldOnly && !bbsfiles::IsHeld(r.Status());
  Text inPlaceOfText;
  if (!filtered) {
    ReportChannelAgain(m);
    inPlaceOfText = OpenMessageText(m, number);
    if (inPlaceOfText.empty()) RefuseTextThatIsTheReport(m, number);
  }
  m.step = kStepSummary;

  ConsoleHeader(m, true);
  m.host.terminal.MarkConsoleLine(host::LineMark(host::LineKind::kSummary, number));
  PrintSummary(m, kConsole, s, filtered ? "*" : " ", 30);
  m.paging.LineCounted();
  if (filtered) return;
  // The block is copied for those told of it whole: the notification
  // command (started at its end, so the block is in the log first), the
  // web console (which shows the copy: the block goes out with the
  // cycle's others).
  const bool notified = NotifyWanted(m);
  const bool shown = WebWantsBlocks(m);
  const bool copied = notified || shown;
  if (copied) {
    ch.BeginBlockCopy(kReport, notified ? textio::Channels::BlockCopy::kFileFirst
                                        : textio::Channels::BlockCopy::kCopyOnly);
  }

  if (!m.options.formFeed) {
    ch.Print(kReport, textio::StringOf(78, '-'), true);
    ch.PrintLine(kReport);
  }
  m.step = kStepColumnHeader;
  ch.Print(kReport, {kColumnHeaderLeft, kColumnHeaderRight}, true);
  m.step = kStepSummary;
  PrintSummary(m, kReport, s, " ", 31);
  ch.PrintLine(kReport);

  const TimeStamp stamp = RefreshStamps(m);
  m.step = kStepMessageText;
  ch.Print(kReport,
           {stamp.datePart, stamp.timePart, " ",
            textio::LTrim(textio::IntegerToText(r.StampNumber())), "@", kBanner},
           true);
  if (inPlaceOfText.empty()) {
    PrintText(m);
  } else {
    ch.Print(kReport, inPlaceOfText, true);
  }
  ch.Close(kTextChannel);
  ch.PrintLine(kReport);

  ch.Print(kReport, {"BID$: ", FieldLine(m, r.Bid())}, true);
  Text age;
  {
    StepScope scope(m, kStepFieldText);
    age = AgeText(r);
  }
  ch.Print(kReport, {"AGED:", age}, true);
  ch.Print(kReport, {"HIER: ", FieldLine(m, r.Hier())}, true);
  ch.Print(kReport, {"READ:", Item::Integer(r.ReadCount()), " TIMES"}, true);
  if (m.options.formFeed) {
    ch.Print(kReport, textio::Chr(12), true);
  } else {
    ch.PrintLine(kReport);
  }
  ch.EndBlock(kReport);
  m.reportBlocks.push_back(number);
  const Text block = copied ? ch.TakeBlockCopy(kReport) : Text();
  if (shown) WebReport(m, RowOf(s, r, block));
  NotifyBlockWritten(m, r, number, block);
}

// The age of a message in days and hours, every month counted as 31 days and
// every year as 12 such months. The hours are 16-bit: a pair of dates too far
// apart wraps around as two's complement arithmetic does.
Text AgeText(const MessageRecord& r) {
  const Text date = Raw(r.Date());
  const Text time = Raw(r.Time());
  const Text refDate = Raw(r.ReferenceDate());
  const Text refTime = Raw(r.ReferenceTime());
  auto piece = [](const Text& t, int start) -> int32_t {
    return textio::ToInteger(textio::TextToNumber(textio::Mid(t, start, 2)));
  };
  int32_t hours = (piece(date, 1) - piece(refDate, 1)) * 12 + (piece(date, 3) - piece(refDate, 3));
  hours = hours * 31 + (piece(date, 5) - piece(refDate, 5));
  hours = hours * 24 + (piece(time, 1) - piece(refTime, 1));
  const auto wrapped = static_cast<int16_t>(hours);  // modulo 65536
  const int16_t days = static_cast<int16_t>(wrapped / 24);
  const int16_t rest = static_cast<int16_t>(wrapped - 24 * days);
  return textio::IntegerToText(days) + " DAYS," + textio::IntegerToText(rest) + " HOURS";
}

}  // namespace tavelo::core
