/*
 * Decides for each call reported to Injected whether it is to fail, and keeps the details of the
 * last recorded fault. Injected logs the call first, then asks the sweep's single chosen call,
 * then the rules in the order they were added. The log only grows, so call numbers stay valid, and
 * clearing the rules resets neither it nor FailCall. A sweep can pair the log with FaultsOf to
 * pick which fault to give to which call.
 */
#include "host/fake/faults.h"

#include <map>
#include <utility>

#include "host/name_rules.h"

namespace tavelo::host {

const char* ServiceName(Service service) {
  // No default case, so a compiler can warn when a new service has no name; the return below takes
  // values outside the enum.
  switch (service) {
    case Service::kOpenFile: return "OpenFile";
    case Service::kCreateFile: return "CreateFile";
    case Service::kOpenNull: return "OpenNull";
    case Service::kOpenConsole: return "OpenConsole";
    case Service::kOpenPrinter: return "OpenPrinter";
    case Service::kClose: return "Close";
    case Service::kReadAt: return "ReadAt";
    case Service::kWriteAt: return "WriteAt";
    case Service::kTruncate: return "Truncate";
    case Service::kLength: return "Length";
    case Service::kSync: return "Sync";
    case Service::kIdentify: return "Identify";
    case Service::kMatch: return "Match";
    case Service::kRemove: return "Remove";
    case Service::kReplaceFile: return "ReplaceFile";
    case Service::kPrinterStatus: return "PrinterStatus";
    case Service::kCheckReplace: return "CheckReplace";
    case Service::kWatchBoard: return "WatchBoard";
    case Service::kStampOf: return "StampOf";
  }
  return "unknown service";
}

Service FakeFaults::ServiceOfCall(int64_t n) const {
  // Calls are numbered from 1. For 0 or a call not yet made, at() throws std::out_of_range.
  return calls_.at(static_cast<std::size_t>(n - 1));
}

// Holds one call at a time; a second FailCall replaces the first. A number already passed never
// fires, and 0 turns the sweep off, as the count is at least 1 when it is compared.
void FakeFaults::FailCall(int64_t n, Fault fault) {
  failCall_ = n;
  failFault_ = fault;
}

void FakeFaults::Record(int code, Finding finding) {
  // The count rises even when the code repeats, so two equal faults in a row can be told apart.
  // The message is cleared below so that an earlier fault's words do not stay with this code.
  ++systemError_.count;
  systemError_.code = code;
  systemError_.finding = finding;
  systemError_.message.clear();
}

void FakeFaults::RecordMessage(std::string message) {
  ++systemError_.count;
  systemError_.code = 0;
  systemError_.finding = Finding::kNone;
  systemError_.message = std::move(message);
}

Fault FakeFaults::Injected(Service service, const std::string& name) {
  // Logged before any decision, so the log's size is this call's own number, and calls that pass
  // count as well.
  calls_.push_back(service);
  // Leaves the rules untouched, neither skips nor times used up, and records nothing:
  // LastSystemError still shows the earlier fault.
  if (failCall_ == static_cast<int64_t>(calls_.size())) return failFault_;
  std::vector<std::string> parts = SplitName(name);
  // Lets a rule for MSG also match a call on SUB/MSG. A name without parts stands for itself, as
  // back() needs a non-empty list.
  const std::string last = parts.empty() ? name : parts.back();
  // The first rule that matches and has no skips left decides. A spent rule stays in the list with
  // times 0 and is passed over.
  for (FaultRule& r : rules_) {
    if (r.service != service || r.times == 0) continue;
    if (!r.name.empty() && !SameIgnoringCase(r.name, name) && !SameIgnoringCase(r.name, last))
      continue;
    // With skip 1 and times 2, the first matching call passes this rule, the second and third fail
    // and the fourth passes. While a rule skips, a later rule can still fail the same call.
    if (r.skip > 0) {
      --r.skip;
      continue;
    }
    // A negative times is not counted down, which makes -1 last for ever.
    if (r.times > 0) --r.times;
    // A rule with neither code nor finding leaves the last system error as it was.
    if (r.systemError != 0 || r.finding != Finding::kNone) Record(r.systemError, r.finding);
    return r.fault;
  }
  return Fault::kNone;
}

// The reference is to a static list and stays valid after the call.
const std::vector<Fault>& FakeFaults::FaultsOf(Service service) {
  static const std::map<Service, std::vector<Fault>> kFaults = {
      {Service::kOpenFile,
       {Fault::kNotFound, Fault::kPathNotFound, Fault::kAccessDenied, Fault::kSharingViolation,
        Fault::kWriteProtected, Fault::kTooManyFiles, Fault::kNameTooLong, Fault::kIo,
        Fault::kLinkRefused, Fault::kNotRegular}},
      {Service::kCreateFile,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kDirectoryFull, Fault::kWriteProtected,
        Fault::kLinkRefused}},
      {Service::kOpenNull, {Fault::kIo, Fault::kTooManyFiles}},
      {Service::kOpenConsole, {Fault::kIo, Fault::kTooManyFiles}},
      {Service::kOpenPrinter, {Fault::kNoDevice, Fault::kAccessDenied, Fault::kTooManyFiles}},
      {Service::kClose, {Fault::kIo, Fault::kDiskFull}},
      {Service::kReadAt, {Fault::kIo, Fault::kLockViolation, Fault::kAccessDenied}},
      {Service::kWriteAt,
       {Fault::kDiskFull, Fault::kIo, Fault::kLockViolation, Fault::kWriteProtected,
        Fault::kPaperOut, Fault::kOffLine, Fault::kWriteFault}},
      {Service::kTruncate, {Fault::kIo, Fault::kAccessDenied}},
      {Service::kLength, {Fault::kIo}},
      {Service::kSync, {Fault::kIo, Fault::kDiskFull}},
      {Service::kIdentify, {Fault::kNotFound, Fault::kIo}},
      {Service::kMatch, {Fault::kPathNotFound, Fault::kIo}},
      {Service::kRemove, {Fault::kNotFound, Fault::kAccessDenied, Fault::kIo}},
      {Service::kReplaceFile,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kIo, Fault::kWriteProtected,
        Fault::kLinkRefused}},
      {Service::kPrinterStatus, {Fault::kPaperOut, Fault::kOffLine, Fault::kWriteFault}},
      {Service::kCheckReplace,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kWriteProtected, Fault::kLinkRefused}},
      {Service::kWatchBoard, {Fault::kPathNotFound, Fault::kAccessDenied, Fault::kTooManyFiles}},
      {Service::kStampOf, {Fault::kPathNotFound, Fault::kAccessDenied, Fault::kIo}},
  };
  // An empty list, not Fault::kNone: what a service without a row in the table gets.
  static const std::vector<Fault> kNone;
  auto it = kFaults.find(service);
  return it == kFaults.end() ? kNone : it->second;
}

}  // namespace tavelo::host
