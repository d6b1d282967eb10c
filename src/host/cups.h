// A printer port that prints through CUPS (TAVELO_LPTn=cups:QUEUE or
// cups-raw:QUEUE): the bytes the channel layer sends to the printer are
// kept as one job, which goes to the queue when the output is committed
// (once per cycle, before the state rewrite). The queue's state is asked
// when a job begins and again right before it is handed over. As CUPS's
// own commands do, a job goes to every queue that accepts jobs: a queue
// that is stopped (cupsdisable) or out of paper holds it until it prints
// again, and a warning on standard error says so. A queue that takes no
// job says so as a printer does: device unavailable, off-line or a device
// fault; one that cannot be printed on at all (none by that name, no
// libcups) refuses the port's open for good. The print server itself is
// reached through a CupsService: libcups on Linux (host/linux/cups.h),
// a scripted one in the test double (host/fake/cups.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/console_filter.h"
#include "host/terminal.h"
#include "host/types.h"

namespace tavelo::host {

// How a CUPS job carries the printer's bytes: as UTF-8 text (text/plain),
// converted from the board's character set, or unchanged (a line printer
// behind CUPS, application/vnd.cups-raw).
enum class CupsForm : uint8_t { kText, kRaw };

// What a printer port is, from its setting (TAVELO_LPTn, else the default
// device): a device or FIFO by its path, or a CUPS queue ("" for the
// server's default destination).
struct PrinterSetting {
  bool cups = false;
  CupsForm form = CupsForm::kText;
  std::string target{};  // the device's path, or the queue's name
};

// "cups:QUEUE" and "cups:" (the default destination) print text through
// CUPS, "cups-raw:QUEUE" and "cups-raw:" the bytes unchanged; anything else
// is the path of a device. (A device whose path begins so is named with
// its directory, "./cups:x".)
PrinterSetting PrinterSettingOf(std::string_view value);

// Whether a queue name can name a CUPS queue: 1 to 127 bytes, none of them
// a blank, a control byte, DEL, "/", "\", "?", "'", "\"" or "#" (the bytes
// CUPS itself refuses in a name).
bool IsCupsQueueName(std::string_view name);

// How far a request to the print server came.
enum class CupsReach : uint8_t {
  kReached,    // the server answered for the queue
  kNoLibrary,  // libcups cannot be loaded
  kNoServer,   // no server answers (none runs, or the connection broke)
  kNoQueue,    // the server has no such queue (or no default destination)
  kRefused,    // the server refused the request (not authorized, a bad request ...)
  kTimedOut,   // no answer within the request's deadline, or given up at a stop
};

// The state of a queue as the server gave it.
struct CupsQueueState {
  CupsReach reach = CupsReach::kReached;
  int printerState = 3;                // IPP printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;               // printer-is-accepting-jobs
  std::vector<std::string> reasons{};  // printer-state-reasons ("none" left out)
  std::string message{};  // the server's own words: printer-state-message, or why it failed
};

// What became of a job handed to the server.
enum class CupsOutcome : uint8_t {
  kAccepted,
  kNoLibrary,
  kNoServer,
  kNoQueue,
  kNotAccepting,  // the queue rejects jobs
  kRefused,       // any other refusal
  kTimedOut,      // no answer within the request's deadline, or given up at a stop
};

struct CupsSubmitted {
  CupsOutcome outcome = CupsOutcome::kAccepted;
  int jobId = 0;
  std::string message{};  // the server's own words when it was not accepted
};

// The print server.
class CupsService {
 public:
  virtual ~CupsService() = default;
  // The name of the default destination; false, with *message saying why,
  // when there is none (or no server, or no library).
  virtual bool DefaultQueue(std::string* name, CupsReach* reach, std::string* message) = 0;
  virtual CupsQueueState QueryQueue(const std::string& queue) = 0;
  // One job of one document in one request: the server takes the whole
  // job or none of it.
  virtual CupsSubmitted SubmitJob(const std::string& queue, const std::string& format,
                                  const std::string& title, std::string_view document) = 0;
};

// The document format of each form.
const char* CupsFormat(CupsForm form);

// The fault of a queue's state: no library, no server or no queue: no
// device; no answer in time: off-line (a device timeout); not accepting
// jobs: off-line; any other refusal: a device fault; kNone when the queue
// takes jobs, stopped or out of paper among them (CUPS holds their jobs).
Fault FaultOfQueueState(const CupsQueueState& state);
// Why a queue that takes jobs holds them instead of printing them: out of
// paper ("media-empty" among the state reasons, also with its -error,
// -warning or -report suffix), told first as a printer's status tells it
// before its readiness, or stopped; "" when it prints.
std::string QueueHolding(const CupsQueueState& state);
// The fault of a request that did not reach the queue (kNone for kReached).
Fault FaultOfReach(CupsReach reach);
// The fault of a job not accepted; kNone when it was.
Fault FaultOfOutcome(CupsOutcome outcome);

// The printer's bytes as a text job: each line end (CR LF, as the printer
// rules send it, or a lone CR or LF) becomes LF; a form feed and TAB stay;
// NUL goes; the other control bytes and DEL become "." (they would drive a
// text filter, not print); bytes 80h-FFh become UTF-8 by the board's
// character set, as a UTF-8 terminal shows them (cp437: each byte its code
// page 437 character; latin1: A0h-FFh, with 80h-9Fh as "."; utf8: valid
// sequences, every other byte as ".").
std::string CupsJobText(std::string_view printerBytes, const BoardCharset& charset);

// The most bytes of the printer's one job holds: the channel layer hands a
// job over before it passes this (Opened::jobLimit), at the start of a
// report block, so that the blocks of a long cycle go as several jobs and
// the monitor's memory does not grow with them.
constexpr int64_t kCupsJobMostBytes = 16 << 20;

// One printer port on a CUPS queue: its job under way.
class CupsPrinter {
 public:
  // The warnings of jobs held by a stopped queue go to `warnings`'
  // standard error.
  CupsPrinter(CupsService& service, const PrinterSetting& setting, BoardCharset charset,
              Terminal& warnings);

  // Finds the queue (the default destination is resolved here), with
  // Message() saying why it cannot: kPathNotFound when it can never be
  // printed on as it is set (no queue by that name, no default
  // destination, a name CUPS gives no queue, no libcups): the program ends
  // rather than retry for ever; kNoDevice when no server answers, kOffLine
  // when none answers in time: the next cycle tries again. A queue that is
  // stopped or rejects jobs opens all the same.
  Fault Open();
  // As Open, with the state of the queue found (or how far the request
  // came) in *state: for a look at the queue that prints nothing.
  Fault Open(CupsQueueState* state);
  // Before each byte: at the first byte of a job the queue's state is
  // asked (one request per job, not per byte); kNone from then on. A queue
  // that is stopped takes the job (kNone); one that rejects jobs is
  // off-line.
  Fault Status();
  // Adds the bytes to the job: kNone, or kWriteFault (with Message()) when
  // no memory is left for them, nothing added.
  Fault Write(const void* bytes, std::size_t count);
  // The bytes of the job not yet handed over.
  int64_t Unsent() const { return static_cast<int64_t>(job_.size()); }
  // Gives back up to the last `bytes` bytes of the job (a report block cut
  // off); returns how many.
  int64_t TakeBack(int64_t bytes);
  // Hands the job to the queue: its state is asked again, then the job goes
  // in one request. A queue that holds the job (stopped, out of paper) is
  // told of on standard error, "tavelo: warning: ...", once until it
  // prints again or gives another reason; a job it takes is no fault.
  // kNone when the server accepted it (or there was none);
  // otherwise the fault of the state or the refusal, with *unsent the
  // job's bytes, which are thrown away: the reports in them are sent again
  // by the next cycle. Either way the next byte begins a new job. With
  // `keep`, the job's last `keep` bytes (a report block under way) are not
  // handed over but begin the next job; a job that is not accepted is
  // thrown away whole, those bytes too, and *unsent counts them all.
  Fault Submit(int64_t* unsent, int64_t keep = 0);

  // The queue's name ("" for the default before Open found it).
  const std::string& queue() const { return queue_; }
  // What the server said of the last fault, with the queue's name.
  const std::string& Message() const { return message_; }
  // How many jobs the server accepted.
  int Accepted() const { return accepted_; }

 private:
  // The queue's state, as *seen, and its fault.
  Fault Check(CupsQueueState* seen);
  std::string Named() const;
  // The warning for a job the queue holds, once per spell.
  void WarnOfHolding(const CupsQueueState& state);

  CupsService& service_;
  Terminal& warnings_;
  CupsForm form_;
  BoardCharset charset_;
  bool defaultQueue_;
  std::string queue_;
  std::string job_;
  bool jobChecked_ = false;
  std::string message_;
  std::string heldWarning_;  // why the last job was held, "" when it was not
  int accepted_ = 0;
};

}  // namespace tavelo::host
