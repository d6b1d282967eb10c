// The lines that explain a failure in words, for the sysop and for the batch
// job that started a one-shot run: what failed, the file or device by the
// name as given, the system's own reason where there was one, and the error
// number and step. The console's own lines stay as they are; these go to
// standard error.
#include <string>

#include "core/missing_text.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using textio::Failure;
using textio::Operation;

bool SameIgnoringCase(const Text& a, const Text& b) {
  return textio::UpperCase(a) == textio::UpperCase(b);
}

const char* Verb(Operation op) {
  switch (op) {
    case Operation::kOpen: return "open";
    case Operation::kRead: return "read";
    case Operation::kWrite: return "write";
    case Operation::kClose: return "close";
    case Operation::kDelete: return "delete";
    case Operation::kReplace: return "rewrite";
    case Operation::kNone: break;
  }
  return "use";
}

// The file or device of the failure, in words.
Text ObjectOf(const Monitor& m, const Failure& f) {
  if (SameIgnoringCase(f.name, kStateFileName)) return "the state file";
  if (SameIgnoringCase(f.name, bbsfiles::kBaseFileName)) return "the message base";
  if (SameIgnoringCase(f.name, kMissingTextFileName)) {
    return "the count of a missing message text";
  }
  if (f.channel == kConsole) return "the console";
  if (f.channel == kReport || SameIgnoringCase(f.name, m.options.reportFileName)) {
    if (m.options.ToPrinter()) return "the printer";
    return "the report file";
  }
  if (f.channel == kTextChannel) return "the message text file";
  return "the file";
}

// True when the failure came in the report of the message m.reporting: on
// the report channel or the message's text file, in the report's steps.
bool InReport(const Monitor& m, const Failure& f) {
  return (m.step == kStepMessageText || m.step == kStepSummary) && !m.reporting.empty() &&
         (f.channel == kReport || (f.channel == kTextChannel && f.name == m.reporting));
}

// What stands where a regular file must be.
const char* WhatIsThere(host::Finding finding) {
  switch (finding) {
    case host::Finding::kFifo: return "a FIFO";
    case host::Finding::kCharacterDevice: return "a character device";
    case host::Finding::kBlockDevice: return "a block device";
    case host::Finding::kSocket: return "a socket";
    case host::Finding::kDirectory: return "a directory";
    default: return nullptr;
  }
}

// The directory that holds the failing file, as an absolute path.
Text DirectoryOf(host::Host& host, const Text& name) {
  Text path = host.files.AbsolutePath(name.empty() ? Text(".") : name);
  if (name.empty()) return path;
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == Text::npos) return path;
  return cut == 0 ? Text("/") : path.substr(0, cut);
}

// The error's meaning, and in parentheses why: what the host found, or the
// system's own reason.
Text Reason(const Monitor& m, int16_t error, const Failure& f) {
  using host::Fault;
  using host::Finding;
  Text meaning = textio::ErrorMeaning(error);
  const Text system = f.systemError != 0 ? host::SystemErrorText(f.systemError) : Text();
  const auto withSystem = [&](const Text& why) {
    return meaning + " (" + (system.empty() ? why : system + ": " + why) + ")";
  };
  switch (f.fault) {
    case Fault::kLinkRefused:
      if (f.finding == Finding::kForeignLink) {
        return meaning + " (a symbolic link owned by another user: not followed)";
      }
      if (f.finding == Finding::kForeignSecondName) {
        return meaning +
               " (a file with more than one name: written only when this user owns it and the "
               "directory that holds the name)";
      }
      break;
    case Fault::kNotRegular:
      if (const char* what = WhatIsThere(f.finding)) {
        return Text("not a regular file (") + what + ")";
      }
      return "not a regular file";
    case Fault::kWriteProtected: {
      // Said with the place and the kind of file system, so that the sysop
      // sees at once which mount to look at.
      const Text type = m.host.files.FileSystemType(f.name.empty() ? Text(".") : f.name);
      return withSystem(DirectoryOf(m.host, f.name) + " is on a read-only " +
                        (type.empty() ? Text() : type + " ") + "file system");
    }
    case Fault::kTooManyFiles:
      if (f.finding == Finding::kProcessFileLimit) {
        return withSystem("the process's limit of open files is reached");
      }
      if (f.finding == Finding::kSystemFileLimit) {
        return withSystem("the system's limit of open files is reached");
      }
      break;
    default: break;
  }
  if (!system.empty()) return meaning + " (" + system + ")";
  if (!f.message.empty()) return meaning + " (" + f.message + ")";
  if (error == textio::kPermissionDenied && f.operation != Operation::kNone) {
    return meaning + " (held by another program)";
  }
  return meaning;
}

// The board's own files are named with the directory they were looked for
// in: a run started in the wrong directory says which one it was.
bool BoardFile(const Text& name) {
  return SameIgnoringCase(name, kStateFileName) ||
         SameIgnoringCase(name, bbsfiles::kBaseFileName) ||
         SameIgnoringCase(name, kMissingTextFileName);
}

// What the sysop can do about a board file or a printer that is not there.
Text Remedy(const Monitor& m, const Failure& f, int16_t error) {
  if (error == textio::kDeviceUnavailable && f.operation == Operation::kOpen &&
      f.channel == kReport && m.options.ToPrinter() && f.message.empty()) {
    return "; no printer is there: set TAVELO_LPT1 to the printer's device or to cups:QUEUE "
           "(unset, it is /dev/usb/lp0, else /dev/lp0), or append the reports to a file with "
           "/O:REPORT.LOG";
  }
  if (error != textio::kFileNotFound || f.operation != Operation::kOpen ||
      f.fault == host::Fault::kNotRegular) {
    return Text();
  }
  if (SameIgnoringCase(f.name, kStateFileName)) {
    return Text(
               "; write into it the number of the last message seen, or 0 to report the whole "
               "base (printf '0\\r\\n' > ") +
           kStateFileName + ")";
  }
  if (SameIgnoringCase(f.name, bbsfiles::kBaseFileName)) {
    return "; run tavelo in the BBS's directory";
  }
  return Text();
}

// "cannot open the report file "X": path not found (Not a directory)"
Text WhatFailed(const Monitor& m, int16_t error, const Failure& f) {
  if (f.operation != Operation::kNone) {
    // A channel that is not open has no name to give.
    const Text name = f.name.empty() ? Text() : " \"" + f.name + "\"";
    const Text where = BoardFile(f.name) ? " in " + m.host.files.AbsolutePath(".") : Text();
    return Text("cannot ") + Verb(f.operation) + " " + ObjectOf(m, f) + name + where + ": " +
           Reason(m, error, f) + Remedy(m, f, error);
  }
  // A failure outside the channels (a number out of range, say) in the
  // steps of the state file and of the scan.
  if (m.step == kStepReadState) {
    return Text("cannot read the state file \"") + kStateFileName + "\" in " +
           m.host.files.AbsolutePath(".") + ": " + Reason(m, error, f);
  }
  if (m.step == kStepOpenBase) {
    return Text("cannot read the message base \"") + bbsfiles::kBaseFileName + "\" in " +
           m.host.files.AbsolutePath(".") + ": " + Reason(m, error, f);
  }
  return Reason(m, error, f);
}

Text MessagePrefix(const Monitor& m, const Failure& f) {
  return InReport(m, f) ? "message " + m.reporting + ": " : Text();
}

}  // namespace

// The state line refused at the start of a cycle (state_line.h).
Text RefusedStateLine(const Monitor& m) {
  const Text advice = "; write the last number seen, or 0 to report the whole base";
  if (m.stateLineKind == StateLineKind::kNoNumber) {
    return Text("tavelo: the state file \"") + kStateFileName + "\" holds no message number" +
           advice;
  }
  Text shown = m.stateLineRefused.substr(0, 40);
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) c = '.';
  }
  return Text("tavelo: the state file \"") + kStateFileName + "\" holds \"" + shown +
         "\", which is not a whole message number" + advice;
}

// "/O:" with nothing after it: the open of the empty name fails.
bool NoReportName(const Monitor& m, const Failure& f) {
  return m.step == kStepOpenLog && f.operation == Operation::kOpen &&
         m.options.reportFileName.empty();
}

Text ExplainEnd(const Monitor& m, const textio::Error& e) {
  if (m.step == kStepReadState && m.stateLineKind != StateLineKind::kNumber) {
    return RefusedStateLine(m);
  }
  const int16_t error = e.number();
  if (NoReportName(m, e.failure())) {
    return "tavelo: /O: names no report file: write the name right after it, as in "
           "/O:REPORT.LOG, and put it last (it takes the rest of the command line); error " +
           std::to_string(error) + " at step " + std::to_string(m.step);
  }
  return "tavelo: " + MessagePrefix(m, e.failure()) + WhatFailed(m, error, e.failure()) +
         "; error " + std::to_string(error) + " at step " + std::to_string(m.step);
}

Text ExplainMissingTextFailure(const Monitor& m, const textio::Error& e) {
  const Failure& f = e.failure();
  return Text("cannot ") + Verb(f.operation) + " " + ObjectOf(m, f) + " \"" + kMissingTextFileName +
         "\" in " + m.host.files.AbsolutePath(".") + ": " + Reason(m, e.number(), f);
}

Text ReportingMessage(const Monitor& m, const textio::Error& error) {
  return InReport(m, error.failure()) ? m.reporting : Text();
}

Text ExplainBusy(const Monitor& m, const textio::Error& e) {
  const Failure& f = e.failure();
  const int16_t error = e.number();
  const bool inReport = InReport(m, f);
  Text what;
  if (inReport && f.channel == kTextChannel && f.systemError == 0 &&
      error == textio::kPermissionDenied) {
    // Held at the open: the cycles are counted as for a missing text. (A
    // text that changed while it was read is being rewritten: the next
    // cycle reads it whole.)
    const Text progress =
        f.operation == Operation::kOpen ? MissingTextProgress(m, m.reporting) : Text();
    what = "its text file is in use by another program" +
           (progress.empty() ? Text() : " (" + progress + ")");
  } else if (inReport && f.channel == kTextChannel && error == textio::kFileNotFound) {
    const Text progress = MissingTextProgress(m, m.reporting);
    what = "its text file is missing (the BBS may be editing it" +
           (progress.empty() ? Text() : "; " + progress) + ")";
  } else if (f.operation != Operation::kNone && f.systemError == 0 &&
             error == textio::kPermissionDenied) {
    what = ObjectOf(m, f) + " \"" + f.name + "\" is in use by another program";
  } else {
    what = WhatFailed(m, error, f);
  }
  return "tavelo: " + MessagePrefix(m, f) + what +
         (inReport ? "; it will be reported by the next run" : "; the next run will try again");
}

}  // namespace tavelo::core
