// The printers' contract: the same checks on the Linux host (a printer port
// on a FIFO whose reader the test plays, and on a queue of a print server
// of the test's own) and on the double (its scripted printer and print
// server), through the sides of tests/support/contract_sides.h. Whatever
// the port is, the file system's writes and close reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cups.h"
#include "support/contract_sides.h"

namespace tavelo::host {
namespace {

using contract::SideNames;
using contract::Sides;

template <typename Side>
class PrintersContractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(side.ok()); }

  Host& host() { return side.host(); }
  void Write(Handle h, const std::string& bytes) {
    std::size_t done = 0;
    EXPECT_EQ(host().files.WriteAt(h, 0, bytes.data(), bytes.size(), &done), Fault::kNone);
    EXPECT_EQ(done, bytes.size());
  }

  Side side;
};

TYPED_TEST_SUITE(PrintersContractTest, Sides, SideNames);

// A printer on a spooler: a character device that sends every byte at
// once (nothing to give back, no jobs), whose bytes not taken yet are
// waited for; a reader that goes away with bytes not taken fails the wait
// with them. A printer that is not there does not open.
TYPED_TEST(PrintersContractTest, APrinterOnASpoolerIsWaitedFor) {
  Printers& printers = this->host().printers;
  Opened port;
  this->side.PrinterAbsent();
  EXPECT_EQ(printers.OpenPrinter(1, &port), Fault::kNoDevice);

  this->side.PrinterOnSpooler();
  ASSERT_EQ(printers.OpenPrinter(1, &port), Fault::kNone);
  EXPECT_TRUE(port.characterDevice);
  EXPECT_EQ(port.jobLimit, 0);
  const Handle h = port.handle;
  EXPECT_EQ(printers.PrinterStatus(h), Fault::kNone);
  this->Write(h, "report\r\n");
  EXPECT_EQ(printers.Unread(h), 8);
  EXPECT_EQ(this->side.TakeFromPrinter(3), "rep");
  EXPECT_EQ(printers.Unread(h), 5);
  EXPECT_EQ(printers.TakeBack(h, 5), 0);
  EXPECT_EQ(printers.Unread(h), 5);
  EXPECT_EQ(this->side.TakeFromPrinter(5), "ort\r\n");
  EXPECT_EQ(printers.Unread(h), 0);
  int64_t unread = -1;
  EXPECT_EQ(printers.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  unread = -1;
  EXPECT_EQ(printers.HandOverJob(h, 0, &unread), Fault::kNone);  // as a drain
  EXPECT_EQ(unread, 0);

  this->Write(h, "more");
  EXPECT_EQ(this->side.TakeFromPrinter(1), "m");
  this->side.PrinterReaderGoes();
  EXPECT_EQ(printers.Unread(h), 3);
  EXPECT_EQ(printers.Drain(h, &unread), Fault::kWriteFault);
  EXPECT_EQ(unread, 3);
  EXPECT_EQ(this->host().files.Close(h), Fault::kNone);
}

// A printer on a CUPS queue keeps its bytes as a job: a block cut off is
// given back, a job handed over keeps the bytes of the block under way for
// the next one, and a drain hands the rest over. A queue that takes no
// jobs fails the drain with the whole job, which is dropped, and the fault
// comes with words that name the queue.
TYPED_TEST(PrintersContractTest, APrinterOnACupsQueueKeepsItsJobUntilItIsHandedOver) {
  if (!this->side.PrinterOnCupsQueue("cups-raw:capture")) GTEST_SKIP() << "no print server";
  Printers& printers = this->host().printers;
  Opened port;
  ASSERT_EQ(printers.OpenPrinter(1, &port), Fault::kNone);
  EXPECT_TRUE(port.characterDevice);
  EXPECT_EQ(port.jobLimit, kCupsJobMostBytes);
  const Handle h = port.handle;
  EXPECT_EQ(printers.PrinterStatus(h), Fault::kNone);
  this->Write(h, "first\r\n");
  this->Write(h, "cut off");
  EXPECT_EQ(printers.Unread(h), 14);
  EXPECT_EQ(printers.TakeBack(h, 7), 7);
  EXPECT_EQ(printers.Unread(h), 7);
  this->Write(h, "second\r\n");
  int64_t unread = -1;
  EXPECT_EQ(printers.HandOverJob(h, 8, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  EXPECT_EQ(printers.Unread(h), 8);
  EXPECT_EQ(printers.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(printers.Unread(h), 0);
  EXPECT_EQ(this->side.PrintedJobs(2), (std::vector<std::string>{"first\r\n", "second\r\n"}));

  this->side.QueueAccepts(false);
  this->Write(h, "third\r\n");
  EXPECT_EQ(printers.Drain(h, &unread), Fault::kOffLine);
  EXPECT_EQ(unread, 7);
  EXPECT_NE(this->host().files.LastSystemError().message.find("\"capture\""), std::string::npos)
      << this->host().files.LastSystemError().message;
  EXPECT_EQ(printers.Unread(h), 0);
  this->side.QueueAccepts(true);
  EXPECT_EQ(this->host().files.Close(h), Fault::kNone);
  EXPECT_EQ(this->side.PrintedJobs(2).size(), 2u);
}

// A look at the printer prints nothing and opens nothing a spooler would
// see: a printer that is not there; a spooler's FIFO, whose reader is not
// asked (a FIFO without a reader now looks the same); a queue of the print
// server with its state, which opens also when it takes no jobs; a queue
// that is not there, which never opens.
TYPED_TEST(PrintersContractTest, ALookAtThePrinterPrintsNothing) {
  Printers& printers = this->host().printers;
  PrinterCheck c;
  this->side.PrinterAbsent();
  EXPECT_EQ(printers.CheckPrinter(1, &c), Fault::kNoDevice);
  EXPECT_FALSE(c.setting.cups);
  EXPECT_FALSE(c.exists);
  this->side.PrinterOnSpooler();
  EXPECT_EQ(printers.CheckPrinter(1, &c), Fault::kNone);
  EXPECT_TRUE(c.exists);
  EXPECT_EQ(c.status, Fault::kNone);
  this->side.PrinterReaderGoes();
  EXPECT_EQ(printers.CheckPrinter(1, &c), Fault::kNone);

  if (!this->side.PrinterOnCupsQueue("cups:capture")) GTEST_SKIP() << "no print server";
  ASSERT_EQ(printers.CheckPrinter(1, &c), Fault::kNone) << c.message;
  EXPECT_TRUE(c.setting.cups);
  EXPECT_EQ(c.variable, "TAVELO_LPT1");
  EXPECT_EQ(c.queue, "capture");
  EXPECT_EQ(c.state.reach, CupsReach::kReached);
  EXPECT_TRUE(c.state.accepting);
  this->side.QueueAccepts(false);
  EXPECT_EQ(printers.CheckPrinter(1, &c), Fault::kNone);
  EXPECT_FALSE(c.state.accepting);
  this->side.QueueAccepts(true);
  ASSERT_TRUE(this->side.PrinterOnCupsQueue("cups:nosuch"));
  EXPECT_EQ(printers.CheckPrinter(1, &c), Fault::kPathNotFound);
  EXPECT_EQ(c.state.reach, CupsReach::kNoQueue);
  EXPECT_NE(c.message.find("CUPS queue \"nosuch\""), std::string::npos) << c.message;
  EXPECT_TRUE(this->side.PrintedJobs(0).empty());
}

}  // namespace
}  // namespace tavelo::host
