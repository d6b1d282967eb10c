/*
 * Collects the bytes sent to a CUPS printer port in one in-memory job and hands that job to a
 * queue on request. Open settles which queue is meant and has to come first, since the later steps
 * use the stored name as it is. Status asks for the queue's state at the start of a job, Write and
 * TakeBack grow and shrink the buffer, and Submit asks again, converts the bytes if the form is
 * text and sends them. Answers from the CupsService become Fault values through the small mapping
 * functions, while message_ keeps the wording of the last failure.
 */
#include "host/cups.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tavelo::host {

namespace {

constexpr std::string_view kCupsText = "cups:";
constexpr std::string_view kCupsRaw = "cups-raw:";
constexpr std::size_t kLongestQueueName = 127;
constexpr int kStopped = 5;
constexpr char kFormFeed = '\f';
// The job's name in the queue (lpstat, the printer's banner page).
constexpr char kJobTitle[] = "TAVELO";

bool StartsWith(std::string_view text, std::string_view start) {
  // substr stops at the end of a shorter text, so a text shorter than the prefix compares unequal
  // instead of reading past its end.
  return text.substr(0, start.size()) == start;
}

bool MediaEmpty(const std::string& reason) {
  constexpr std::string_view kReason = "media-empty";
  if (!StartsWith(reason, kReason)) return false;
  // The rest must be one of the listed endings, so a longer reason that merely begins with the
  // same words does not count as out of paper.
  const std::string_view rest = std::string_view(reason).substr(kReason.size());
  return rest.empty() || rest == "-error" || rest == "-warning" || rest == "-report";
}

// A stretch of the text between form feeds, with its line ends made LF.
void AppendLines(std::string* out, std::string_view bytes, BoardCharset charset) {
  std::string lines;
  lines.reserve(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (c == '\r') {
      lines += '\n';
      // CR LF gives one LF because the LF is skipped here; "a\r\rb" still gives two, so blank
      // lines survive.
      if (k + 1 < bytes.size() && bytes[k + 1] == '\n') ++k;
    } else if (c != '\0') {
      // NUL has to be dropped here: FilterForTerminal lets it through unmasked.
      lines += c;
    }
  }
  // The terminal's rules for a UTF-8 terminal: control bytes as ".", the
  // bytes from 80h up as characters of the board's set.
  const std::string shown = FilterForTerminal(lines, ConsoleCharset{true, std::move(charset)});
  out->append(shown);
}

}  // namespace

PrinterSetting PrinterSettingOf(std::string_view value) {
  PrinterSetting s;
  if (StartsWith(value, kCupsRaw)) {
    s.cups = true;
    s.form = CupsForm::kRaw;
    s.target = std::string(value.substr(kCupsRaw.size()));
  } else if (StartsWith(value, kCupsText)) {
    s.cups = true;
    s.form = CupsForm::kText;
    s.target = std::string(value.substr(kCupsText.size()));
  } else {
    s.target = std::string(value);
  }
  return s;
}

bool IsCupsQueueName(std::string_view name) {
  if (name.empty() || name.size() > kLongestQueueName) return false;
  for (char c : name) {
    // Without the cast, bytes from 80h up would be negative where char is signed and would be
    // refused as blanks.
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 0x7F) return false;
    if (c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#') return false;
  }
  return true;
}

const char* CupsFormat(CupsForm form) {
  return form == CupsForm::kRaw ? "application/vnd.cups-raw" : "text/plain";
}

Fault FaultOfReach(CupsReach reach) {
  switch (reach) {
    case CupsReach::kNoLibrary:
    case CupsReach::kNoServer:
    case CupsReach::kNoQueue: return Fault::kNoDevice;
    case CupsReach::kTimedOut: return Fault::kOffLine;
    case CupsReach::kRefused: return Fault::kWriteFault;
    case CupsReach::kReached: break;
  }
  return Fault::kNone;
}

Fault FaultOfQueueState(const CupsQueueState& state) {
  if (state.reach != CupsReach::kReached) return FaultOfReach(state.reach);
  // Only the accepting flag decides; printerState and reasons are left to QueueHolding, so a
  // stopped queue gives no fault.
  return state.accepting ? Fault::kNone : Fault::kOffLine;
}

// The returned wording is also the key by which WarnOfHolding tells one reason from another, so
// changing state must change the text.
std::string QueueHolding(const CupsQueueState& state) {
  if (state.reach != CupsReach::kReached) return "";
  const bool paper = std::any_of(state.reasons.begin(), state.reasons.end(), MediaEmpty);
  const bool stopped = state.printerState == kStopped;
  if (paper && stopped) return "out of paper (media-empty) and stopped";
  if (paper) return "out of paper (media-empty)";
  return stopped ? "stopped" : "";
}

Fault FaultOfOutcome(CupsOutcome outcome) {
  switch (outcome) {
    case CupsOutcome::kAccepted: return Fault::kNone;
    case CupsOutcome::kNoLibrary:
    case CupsOutcome::kNoServer:
    case CupsOutcome::kNoQueue: return Fault::kNoDevice;
    case CupsOutcome::kNotAccepting:
    case CupsOutcome::kTimedOut: return Fault::kOffLine;
    case CupsOutcome::kRefused: break;
  }
  return Fault::kWriteFault;
}

// Cuts at form feeds because FilterForTerminal would turn them into "."; each is put back by hand
// between the converted stretches. "A\r\n\fB" is cut at index 3: "A\r\n" becomes "A\n", the feed
// is added, and "B" follows as the last stretch.
std::string CupsJobText(std::string_view printerBytes, const BoardCharset& charset) {
  std::string out;
  // A first estimate only: one character can take three bytes in UTF-8, and the string grows when
  // the text needs more.
  out.reserve(printerBytes.size() + printerBytes.size() / 8);
  for (;;) {
    const std::size_t feed = printerBytes.find(kFormFeed);
    AppendLines(&out, printerBytes.substr(0, feed), charset);
    if (feed == std::string_view::npos) return out;
    out += kFormFeed;
    printerBytes.remove_prefix(feed + 1);
  }
}

// Contacts no server. The service and the terminal are kept by reference, so both must outlive
// this object.
CupsPrinter::CupsPrinter(CupsService& service, const PrinterSetting& setting, BoardCharset charset,
                         Terminal& warnings)
    : service_(service),
      warnings_(warnings),
      form_(setting.form),
      charset_(std::move(charset)),
      defaultQueue_(setting.target.empty()),
      queue_(setting.target) {}

std::string CupsPrinter::Named() const {
  return defaultQueue_ && queue_.empty() ? std::string("the default CUPS destination")
                                         : "CUPS queue \"" + queue_ + "\"";
}

// What cannot be mended by waiting (no such queue, no libcups) is
// kPathNotFound: the queue as set is not there to print on.
Fault CupsPrinter::Open() {
  CupsQueueState state;
  return Open(&state);
}

Fault CupsPrinter::Open(CupsQueueState* seen) {
  message_.clear();
  *seen = CupsQueueState{};
  // Once a default has been found, queue_ is no longer empty, so later calls stay with that queue
  // even if the server's default changes.
  if (defaultQueue_ && queue_.empty()) {
    std::string name;
    CupsReach reach = CupsReach::kNoQueue;
    std::string why;
    if (!service_.DefaultQueue(&name, &reach, &why)) {
      seen->reach = reach;
      seen->message = why;
      message_ = Named() + ": " + (why.empty() ? std::string("there is none") : why);
      if (reach == CupsReach::kNoQueue) message_ += "; lpadmin -d QUEUE sets one";
      if (reach == CupsReach::kNoQueue || reach == CupsReach::kNoLibrary) {
        return Fault::kPathNotFound;
      }
      const Fault f = FaultOfReach(reach);
      // The lookup has failed even if reach says kReached, so kNone must not get out as success.
      return f == Fault::kNone ? Fault::kNoDevice : f;
    }
    queue_ = name;
  }
  // Covers a name the server gave as the default as well as one from the setting.
  if (!IsCupsQueueName(queue_)) {
    seen->reach = CupsReach::kNoQueue;
    message_ = Named() + ": not a name CUPS gives a queue";
    return Fault::kPathNotFound;
  }
  *seen = service_.QueryQueue(queue_);
  const CupsQueueState& state = *seen;
  if (state.reach == CupsReach::kReached) return Fault::kNone;
  message_ = Named() + ": " + state.message;
  if (state.reach == CupsReach::kNoQueue) message_ += "; lpstat -e lists the queues";
  if (state.reach == CupsReach::kNoQueue || state.reach == CupsReach::kNoLibrary) {
    return Fault::kPathNotFound;
  }
  return FaultOfQueueState(state);
}

Fault CupsPrinter::Check(CupsQueueState* seen) {
  message_.clear();
  *seen = service_.QueryQueue(queue_);
  const CupsQueueState& state = *seen;
  const Fault f = FaultOfQueueState(state);
  if (f == Fault::kNone) return f;
  if (state.reach != CupsReach::kReached) {
    message_ = Named() + ": " + state.message;
    return f;
  }
  message_ =
      Named() + " is not accepting jobs" + (state.message.empty() ? "" : ": " + state.message);
  return f;
}

// Said when a job is held, and again only once the queue has printed in
// between or holds it for another reason: a queue stopped for a week does
// not repeat the line at every cycle.
void CupsPrinter::WarnOfHolding(const CupsQueueState& state) {
  const std::string holding = QueueHolding(state);
  // The reason is remembered even when empty, which rearms the warning: stopped, stopped,
  // printing, stopped warns at the first and the last job.
  if (holding == heldWarning_) return;
  heldWarning_ = holding;
  if (holding.empty()) return;
  const bool stopped = state.printerState == kStopped;
  const bool paper = std::any_of(state.reasons.begin(), state.reasons.end(), MediaEmpty);
  const std::string until = paper && stopped ? "the printer has paper and the queue is started"
                            : paper          ? "the printer has paper"
                                             : "the queue is started";
  warnings_.WriteStandardError("tavelo: warning: " + Named() + " is " + holding +
                               (state.message.empty() ? "" : " (" + state.message + ")") +
                               "; CUPS holds the job until " + until +
                               (stopped ? " (cupsenable " + queue_ + ")" : "") + "\n");
}

Fault CupsPrinter::Status() {
  // A failed check leaves the flag unset, so the next call asks the server again.
  if (jobChecked_) return Fault::kNone;
  CupsQueueState seen;
  const Fault f = Check(&seen);
  if (f == Fault::kNone) jobChecked_ = true;
  return f;
}

Fault CupsPrinter::Write(const void* bytes, std::size_t count) {
  try {
    // If append throws for lack of memory, job_ is left as it was, so the earlier bytes stay
    // usable.
    job_.append(static_cast<const char*>(bytes), count);
  } catch (const std::bad_alloc&) {
    message_ = Named() + ": no memory is left for the job";
    return Fault::kWriteFault;
  }
  return Fault::kNone;
}

int64_t CupsPrinter::TakeBack(int64_t bytes) {
  // Clamped at both ends: with 10 bytes held, a request for 25 gives back 10 and a negative one
  // gives back 0.
  const int64_t taken = std::clamp<int64_t>(bytes, 0, Unsent());
  job_.resize(job_.size() - static_cast<std::size_t>(taken));
  return taken;
}

Fault CupsPrinter::Submit(int64_t* unsent, int64_t keep) {
  *unsent = 0;
  // With 100 bytes held and a keep of 30, 70 are handed over; a keep of 100 or more leaves nothing
  // to send and the job stays as it is.
  const std::size_t handed =
      job_.size() - static_cast<std::size_t>(std::clamp<int64_t>(keep, 0, Unsent()));
  if (handed == 0) return Fault::kNone;
  CupsQueueState seen;
  Fault f = Check(&seen);
  if (f == Fault::kNone) {
    try {
      // A view into job_, so job_ must not change until SubmitJob returns. The converted text is
      // declared outside the branch for the same reason: document may point into it.
      const std::string_view bytes = std::string_view(job_).substr(0, handed);
      std::string text;
      if (form_ == CupsForm::kText) text = CupsJobText(bytes, charset_);
      const std::string_view document = form_ == CupsForm::kText ? std::string_view(text) : bytes;
      const CupsSubmitted done = service_.SubmitJob(queue_, CupsFormat(form_), kJobTitle, document);
      // The queue can change between the check and the handover, so a refusal is still possible
      // here.
      f = FaultOfOutcome(done.outcome);
      if (f != Fault::kNone) message_ = Named() + " did not take the job: " + done.message;
    } catch (const std::bad_alloc&) {
      f = Fault::kWriteFault;
      message_ = Named() + ": no memory is left for the job";
    }
  }
  jobChecked_ = false;
  // The size is read before the swap empties job_, and nothing has been trimmed yet: 100 bytes
  // with a keep of 30 are reported as 100.
  if (f != Fault::kNone) {
    *unsent = Unsent();
    // The memory goes back to the system: a job given up can be large.
    std::string().swap(job_);
    return f;
  }
  ++accepted_;
  // Reached only for an accepted job, and based on the state asked just before the handover.
  WarnOfHolding(seen);
  // Moves the kept bytes to the front, where they begin the next job.
  job_.erase(0, handed);
  if (job_.empty()) std::string().swap(job_);
  return f;
}

}  // namespace tavelo::host
