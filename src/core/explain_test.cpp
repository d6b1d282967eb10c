// The lines that explain a failure, from whole runs on the test double: an
// error end gives one line for standard error (kept for the end of the
// program), and in one-shot mode a busy or device note is followed by a line
// that names the message and the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using host::Fault;
using host::Service;
using test::MakeBase;
using test::TestMessage;

struct ExplainRow {
  const char* name;
  std::string tail;
  std::function<void(FakeHost&)> setUp;
  int exitStatus;
  std::string explanation;  // the line for the end of the program
  std::string errors;       // what standard error got while the program ran
};

void PrintTo(const ExplainRow& row, std::ostream* os) { *os << row.name; }

class ExplainTest : public test::MonitorTest, public ::testing::WithParamInterface<ExplainRow> {};

TEST_P(ExplainTest, NamesWhatFailed) {
  const ExplainRow& row = GetParam();
  TestMessage m42;
  m42.number = 42;
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({m42}));
  host.SetFile("42", "Text of 42\r\n");
  row.setUp(host);
  host.AddKeys("k\x05");
  EXPECT_EQ(core::Run(m, row.tail), row.exitStatus);
  EXPECT_EQ(m.outcome.explanation(), row.explanation);
  EXPECT_EQ(host.StandardError(), row.errors);
}

const std::string kRemedy =
    "; write into it the number of the last message seen, or 0 to report the whole base (printf "
    "'0\\r\\n' > TAVELO.dat)";
const std::string kMissingLine = " Error: TAVELO.DAT not found!  (See documentation for help).\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, ExplainTest,
    ::testing::Values(
        ExplainRow{"MissingStateFile", "/O:R.LOG",
                   [](FakeHost& h) {
                     h.RemoveFile("TAVELO.dat");
                     h.Inject({Service::kOpenFile, Fault::kNotFound, "TAVELO.dat", 0, -1, ENOENT});
                   },
                   1,
                   "tavelo: cannot open the state file \"TAVELO.dat\" in /board: file not found "
                   "(No such file or directory)" +
                       kRemedy + "; error 53 at step 100",
                   ""},
        // In one-shot mode the line follows the state-file line on standard error.
        ExplainRow{"MissingStateFileOneShot", "/S /O:R.LOG",
                   [](FakeHost& h) { h.RemoveFile("TAVELO.dat"); }, 1,
                   "tavelo: cannot open the state file \"TAVELO.dat\" in /board: file not found" +
                       kRemedy + "; error 53 at step 100",
                   kMissingLine},
        // A state file that is no regular file is refused at once (a FIFO
        // would wait for ever, a link to /dev/zero read for ever): the
        // state-file class, and the line says what stands there.
        ExplainRow{
            "StateFileIsAFifo", "/S /O:R.LOG",
            [](FakeHost& h) {
              h.RemoveFile("TAVELO.dat");
              h.MakeSpecialFile("TAVELO.dat", host::Finding::kFifo);
            },
            1,
            "tavelo: cannot open the state file \"TAVELO.dat\" in /board: not a regular file (a "
            "FIFO); error 53 at step 100",
            kMissingLine},
        ExplainRow{
            "StateFileIsADevice", "/O:R.LOG",
            [](FakeHost& h) {
              h.RemoveFile("TAVELO.dat");
              h.MakeSpecialFile("TAVELO.dat", host::Finding::kCharacterDevice);
            },
            1,
            "tavelo: cannot open the state file \"TAVELO.dat\" in /board: not a regular file (a "
            "character device); error 53 at step 100",
            ""},
        // The limit of open files is no text file in edit: an error end
        // that names the limit.
        ExplainRow{"TooManyOpenFilesForATextFile", "/S /O:R.LOG",
                   [](FakeHost& h) {
                     h.Inject({Service::kOpenFile, Fault::kTooManyFiles, "42", 0, -1, EMFILE,
                               host::Finding::kProcessFileLimit});
                   },
                   1,
                   "tavelo: message 42: cannot open the message text file \"42\": too many "
                   "files (Too many open files: the process's limit of open files is reached); "
                   "error 67 at step 110",
                   " ERROR:  67 . 110 .12:05z\n"},
        // The name as it was typed, before the option scan upper-cased it.
        ExplainRow{"BadLogPath", "/O:NotADir\\R.log",
                   [](FakeHost& h) {
                     h.SetFile("NOTADIR", "a file");
                     h.Inject({Service::kOpenFile, Fault::kPathNotFound, "NotADir\\R.log", 0, -1,
                               ENOTDIR});
                   },
                   1,
                   "tavelo: cannot open the report file \"NotADir\\R.log\": path not found (Not "
                   "a directory); error 76 at step 102",
                   ""},
        ExplainRow{"ReadOnlyLog", "/O:R.LOG",
                   [](FakeHost& h) {
                     h.SetFile("R.LOG", "");
                     h.SetReadOnly("R.LOG");
                     h.Inject({Service::kOpenFile, Fault::kAccessDenied, "R.LOG", 0, -1, EACCES});
                   },
                   1,
                   "tavelo: cannot open the report file \"R.LOG\": path or file access error "
                   "(Permission denied); error 75 at step 102",
                   ""},
        ExplainRow{"FullDisk", "/O:R.LOG",
                   [](FakeHost& h) {
                     h.Inject({Service::kWriteAt, Fault::kDiskFull, "R.LOG", 0, -1, ENOSPC});
                   },
                   1,
                   // The cycle's write of its blocks at its commit fails; the
                   // end's second try at the same full disk is not reported
                   // again.
                   "tavelo: cannot write the report file \"R.LOG\": disk full (No space left on "
                   "device); error 61 at step 510",
                   ""},
        // The busy and device notes of one-shot mode name the message and the
        // file; the run ends with 75 (EX_TEMPFAIL): the next run tries again.
        ExplainRow{"TextFileHeldOneShot", "/S /O:R.LOG", [](FakeHost& h) { h.HoldFile("42"); }, 75,
                   "",
                   "0215/1205 [FORWARD IN PROGRESS]\ntavelo: message 42: its text file is in use "
                   "by another program (not read in 1 cycle so far: after 3 cycles over 60 "
                   "minutes it is reported without its text); it will be reported by the next "
                   "run\n"},
        ExplainRow{"PrinterOutOfPaperOneShot", "/S",
                   [](FakeHost& h) { h.SetPrinterStatus(Fault::kPaperOut); }, 75, "",
                   "0215/1205 [OUTPUT DEVICE ERROR]\ntavelo: message 42: cannot write the printer "
                   "\"LPT1:\": out of paper; it will be reported by the next run\n"},
        // No printer: the line says how to name one, or a file instead.
        ExplainRow{"NoPrinterOneShot", "/S", [](FakeHost& h) { h.SetPrinterPresent(false); }, 75,
                   "",
                   "0215/1205 [OUTPUT DEVICE ERROR]\ntavelo: cannot open the printer \"LPT1:\": "
                   "device unavailable; no printer is there: set TAVELO_LPT1 to the printer's "
                   "device or to cups:QUEUE (unset, it is /dev/usb/lp0, else /dev/lp0), or "
                   "append the reports to a file with /O:REPORT.LOG; the next run will try "
                   "again\n"},
        // "/O:" with no name after it.
        ExplainRow{"NoReportName", "/O:", [](FakeHost&) {}, 1,
                   "tavelo: /O: names no report file: write the name right after it, as in "
                   "/O:REPORT.LOG, and put it last (it takes the rest of the command line); "
                   "error 52 at step 102",
                   ""},
        ExplainRow{"BaseHeldOneShot", "/S /O:R.LOG", [](FakeHost& h) { h.HoldFile("mail.mb"); }, 75,
                   "",
                   "0215/1205 [FORWARD IN PROGRESS]\ntavelo: the message base \"mail.mb\" is in "
                   "use by another program; the next run will try again\n"},
        ExplainRow{"ReadOnlyFileSystemOneShot", "/S /O:R.LOG",
                   [](FakeHost& h) {
                     h.Inject({Service::kOpenFile, Fault::kWriteProtected, "R.LOG", 0, -1, EROFS});
                   },
                   // A read-only file system does not go away by the next run: an
                   // error end, with the place and the kind of the file system.
                   1,
                   "tavelo: cannot open the report file \"R.LOG\": path or file access error "
                   "(Read-only file system: /board is on a read-only fakefs file system); error "
                   "75 at step 102",
                   " ERROR:  75 . 102 .12:05z\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure of the handler's own work ends with the fatal note; the line
// names the operation that failed then: here the console, never opened.
TEST_F(ExplainTest, FatalNoteIsExplainedToo) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.Inject({Service::kOpenNull, Fault::kIo, ""});
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 1);
  EXPECT_EQ(m.outcome.explanation(),
            "tavelo: cannot write the console: bad channel or name; error 52 at step 520");
}

// The message a journal entry names is the one whose report the failure
// came in, never one a report that failed earlier left behind.
TEST_F(ExplainTest, TheMessageNamedIsTheOneWhoseReportFailed) {
  struct Row {
    const char* name;
    int32_t step;
    int channel;
    std::string file;
    std::string named;
  };
  const Row rows[] = {
      {"the message's text", kStepMessageText, kTextChannel, "43", "43"},
      {"the report sink", kStepSummary, kReport, "LOG.TXT", "43"},
      {"the base, in a later scan", kStepWantedNumber, kBase, "mail.mb", ""},
      {"another text", kStepMessageText, kTextChannel, "44", ""},
  };
  m.reporting = "43";
  for (const Row& row : rows) {
    m.step = row.step;
    textio::Error error(70);
    error.Attach(textio::Failure{
        .operation = textio::Operation::kOpen, .channel = row.channel, .name = row.file});
    EXPECT_EQ(ReportingMessage(m, error), row.named) << row.name;
  }
}

}  // namespace
}  // namespace tavelo::core
