// Faults for the test doubles of the seams: rules that make calls of a
// service fail, and the fault sweep's count of every call that can fail,
// one count over all the seams of a host, in the order the calls come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

namespace tavelo::host {

// The services a fault can be injected into. Their order is the sweep's
// numbering of them and stays as it is; by seam:
// - FileSystem: kOpenFile (an open by name, and StillOpenAs, which stands
//   for one), kCreateFile (the create of an open that creates), kOpenNull
//   and kOpenConsole (OpenDevice), kClose, kReadAt, kWriteAt (WriteAt and
//   WriteRecordAt), kTruncate, kLength, kSync, kIdentify (Identify and
//   IdentifyName), kMatch, kRemove, kReplaceFile, kCheckReplace;
// - Printers: kOpenPrinter, kPrinterStatus;
// - BoardDirectory: kWatchBoard, kStampOf.
enum class Service : uint8_t {
  kOpenFile,
  kCreateFile,
  kOpenNull,
  kOpenConsole,
  kOpenPrinter,
  kClose,
  kReadAt,
  kWriteAt,
  kTruncate,
  kLength,
  kSync,
  kIdentify,
  kMatch,
  kRemove,
  kReplaceFile,
  kPrinterStatus,
  kCheckReplace,
  kWatchBoard,
  kStampOf,
};
// The last of them: a new service goes before it, or takes its place here.
constexpr Service kLastService = Service::kStampOf;

// The service's name for test output ("ReadAt").
const char* ServiceName(Service service);

// A fault rule: the next calls of `service` (on a file whose name matches
// `name` without regard to case, when `name` is not empty) fail with
// `fault`, after `skip` matching calls have passed, for `times` calls
// (-1: for ever).
struct FaultRule {
  Service service;
  Fault fault;
  std::string name;  // "" matches every call
  int skip = 0;
  int times = 1;
  int systemError = 0;               // the system's error code the fault comes with (0: none)
  Finding finding = Finding::kNone;  // what the host found behind it
};

class FakeFaults {
 public:
  void Inject(const FaultRule& rule) { rules_.push_back(rule); }
  void ClearFaults() { rules_.clear(); }

  // The fault sweep: every call into a service that can fail is counted, in
  // the order the calls come (one count for the host); call n (from 1) can
  // be made to fail with any fault, before the rules are asked.
  int64_t CallCount() const { return static_cast<int64_t>(calls_.size()); }
  Service ServiceOfCall(int64_t n) const;  // the service of call n, once it was made
  void FailCall(int64_t n, Fault fault);
  // The faults a call of the service can give on Linux, the sweep's cases.
  static const std::vector<Fault>& FaultsOf(Service service);

  // Counts a call of `service` on the file `name` and gives the fault it
  // is to fail with (kNone: none), recorded with its code and finding.
  Fault Injected(Service service, const std::string& name);

  // Records the system's code and what the host found behind a fault.
  void Record(int code, Finding finding);
  // Records the words a fault came with (a print server's), without a code.
  void RecordMessage(std::string message);
  SystemError LastSystemError() const { return systemError_; }

 private:
  std::vector<FaultRule> rules_;
  std::vector<Service> calls_;  // every call that can fail, in order
  int64_t failCall_ = 0;        // the call the sweep fails (0: none)
  Fault failFault_ = Fault::kNone;
  SystemError systemError_;  // the code of the last fault that had one
};

}  // namespace tavelo::host
