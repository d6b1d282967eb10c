/*
 * Exercises the decisions behind the printer ports without opening a device: status bits to
 * faults, write errors to faults, and port numbers to paths. The first two run as tables; the path
 * test reads the environment and the machine's own /dev/usb/lp0.
 */
#include "host/linux/printer_ports.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace tavelo::host {
namespace {

TEST(PrinterStatusTest, StatusBits) {
  // Bits: 20h paper out, 10h selected, 08h no error (active low); 80h and
  // 40h (busy, acknowledge) do not matter.
  struct Case {
    int status;
    Fault fault;
  };
  // Rows with several conditions fix the order of the checks: 0x30 has paper out and the error
  // line low, yet gives paper out; 0x00 is both deselected and in error, yet gives off-line.
  const Case kCases[] = {
      {.status = 0x18, .fault = Fault::kNone},       {.status = 0xD8, .fault = Fault::kNone},
      {.status = 0x38, .fault = Fault::kPaperOut},   {.status = 0x30, .fault = Fault::kPaperOut},
      {.status = 0x20, .fault = Fault::kPaperOut},   {.status = 0x08, .fault = Fault::kOffLine},
      {.status = 0x00, .fault = Fault::kOffLine},    {.status = 0x10, .fault = Fault::kWriteFault},
      {.status = 0x90, .fault = Fault::kWriteFault},
  };
  for (const Case& c : kCases) EXPECT_EQ(FaultOfLpStatus(c.status), c.fault) << c.status;
}

TEST(PrinterStatusTest, WriteErrors) {
  struct Case {
    int error;
    Fault status;
    Fault fault;
  };
  // The status matters for EIO alone, and there only off-line changes the result: with kPaperOut
  // it stays kIo. EACCES takes the default branch through FaultOfErrno.
  const Case kCases[] = {
      {.error = ENOSPC, .status = Fault::kNone, .fault = Fault::kPaperOut},
      {.error = EIO, .status = Fault::kOffLine, .fault = Fault::kOffLine},
      {.error = EIO, .status = Fault::kNone, .fault = Fault::kIo},
      {.error = EIO, .status = Fault::kPaperOut, .fault = Fault::kIo},
      {.error = EPIPE, .status = Fault::kNone, .fault = Fault::kWriteFault},
      {.error = EACCES, .status = Fault::kNone, .fault = Fault::kAccessDenied},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FaultOfPrinterWrite(c.error, c.status), c.fault) << c.error;
  }
}

TEST(PrinterPathTest, EnvironmentThenDefaults) {
  struct stat st;
  // The same probe as in PrinterPath, so the expectation holds with or without a USB printer.
  const std::string port1Default = stat("/dev/usb/lp0", &st) == 0 ? "/dev/usb/lp0" : "/dev/lp0";
  {
    ScopedEnv a("TAVELO_LPT1", nullptr), b("TAVELO_LPT2", nullptr), c("TAVELO_LPT3", nullptr);
    EXPECT_EQ(PrinterPath(1), port1Default);
    EXPECT_EQ(PrinterPath(2), "/dev/lp1");
    EXPECT_EQ(PrinterPath(3), "/dev/lp2");
  }
  {
    ScopedEnv a("TAVELO_LPT1", "/var/spool/tavelo.fifo"), b("TAVELO_LPT3", "/dev/usb/lp1");
    ScopedEnv c("TAVELO_LPT2", "");  // empty counts as not set
    EXPECT_EQ(PrinterPath(1), "/var/spool/tavelo.fifo");
    EXPECT_EQ(PrinterPath(2), "/dev/lp1");
    EXPECT_EQ(PrinterPath(3), "/dev/usb/lp1");
  }
  // Ports outside 1 to 3 return before the environment is looked at.
  EXPECT_EQ(PrinterPath(0), "");
  EXPECT_EQ(PrinterPath(4), "");
}

}  // namespace
}  // namespace tavelo::host
