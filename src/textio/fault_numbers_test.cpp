/*
 * Checks the translation from host faults to error numbers as a full grid, then the wrapper that
 * throws the result. The grid calls ErrorForFault directly, with the expected numbers written as
 * digits, so a changed enumerator value in errors.h shows up here too.
 */
#include "textio/fault_numbers.h"

#include <gtest/gtest.h>

#include "textio/errors.h"

namespace tavelo::textio {
namespace {

using host::Fault;

// The mapping in full: every fault at every site. Columns: open for input,
// open for output, open for random or append, file transfer, character
// device transfer, printer device, delete.
TEST(ErrorForFault, EveryFaultAtEverySite) {
  constexpr FaultSite kSites[] = {FaultSite::kOpenInput,      FaultSite::kOpenOutput,
                                  FaultSite::kOpenOther,      FaultSite::kFileTransfer,
                                  FaultSite::kDeviceTransfer, FaultSite::kPrinterDevice,
                                  FaultSite::kDelete};
  // The position in `want` is the index into kSites, so both must keep the same order. In the
  // kDiskFull row, index 1 (open for output) gives 61, while index 5 (the printer) gives 27, out
  // of paper.
  struct Row {
    Fault fault;
    int want[7];
  } rows[] = {
      {Fault::kNotFound, {53, 53, 53, 75, 57, 68, 53}},
      {Fault::kPathNotFound, {76, 76, 76, 76, 76, 76, 76}},
      {Fault::kAccessDenied, {75, 75, 75, 75, 57, 68, 75}},
      {Fault::kSharingViolation, {70, 70, 70, 70, 70, 70, 75}},
      {Fault::kLockViolation, {70, 70, 70, 70, 70, 70, 75}},
      {Fault::kDiskFull, {53, 61, 61, 61, 57, 27, 75}},
      {Fault::kWriteProtected, {75, 75, 75, 75, 75, 75, 75}},
      {Fault::kTooManyFiles, {67, 67, 67, 67, 67, 67, 67}},
      {Fault::kNameTooLong, {64, 64, 64, 64, 64, 64, 64}},
      {Fault::kDirectoryFull, {53, 67, 67, 67, 67, 67, 67}},
      {Fault::kIo, {57, 57, 57, 57, 57, 57, 57}},
      {Fault::kPaperOut, {27, 27, 27, 27, 27, 27, 27}},
      {Fault::kOffLine, {71, 71, 71, 71, 24, 24, 71}},
      {Fault::kWriteFault, {25, 25, 25, 25, 25, 25, 25}},
      {Fault::kNoDevice, {68, 68, 68, 68, 68, 68, 68}},
      {Fault::kNotReady, {71, 71, 71, 71, 24, 24, 71}},
      {Fault::kUnknownMedia, {72, 72, 72, 72, 57, 57, 72}},
      {Fault::kLinkRefused, {75, 75, 75, 75, 75, 75, 75}},
      {Fault::kNotRegular, {53, 53, 53, 53, 53, 53, 53}},
  };
  for (const Row& r : rows) {
    for (int s = 0; s < 7; ++s) {
      // EXPECT_EQ lets the loops go on after a mismatch, so one run reports each wrong cell by its
      // fault value and site index.
      EXPECT_EQ(ErrorForFault(r.fault, kSites[s]), r.want[s])
          << "fault " << static_cast<int>(r.fault) << " site " << s;
    }
  }
}

TEST(ErrorForFault, RaiseOnlyOnAFault) {
  // kNone has no row in the grid because ErrorForFault must not be given it; RaiseOnFault returns
  // before it would ask.
  EXPECT_NO_THROW(RaiseOnFault(Fault::kNone, FaultSite::kFileTransfer));
  try {
    RaiseOnFault(Fault::kDiskFull, FaultSite::kFileTransfer);
    // Reached only when nothing was thrown; without it a silent return would pass the test.
    FAIL() << "no error raised";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kDiskFull);
  }
}

}  // namespace
}  // namespace tavelo::textio
