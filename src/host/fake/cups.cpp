/*
 * Answers print requests at once from the state a test has set; even a silent server lets no time
 * pass. Failures are tried in a fixed order: library missing, server down, server silent, then the
 * queue. SubmitJob takes its view of the queue from QueryQueue, so a submission and a query report
 * the same failure. Refusals set by RefuseJobs are counted down by later submissions.
 */
#include "host/fake/cups.h"

#include <algorithm>

namespace tavelo::host {

namespace {

constexpr char kNoServer[] = "no CUPS server answers at /fake/cups.sock (Connection refused)";
constexpr char kSilent[] = "no answer from the CUPS server at /fake/cups.sock within 60 seconds";
constexpr char kNoQueue[] =
    "the CUPS server at /fake/cups.sock has no such queue: The printer or class does not exist.";
constexpr char kNoLibrary[] =
    "libcups.so.2 cannot be loaded (not found); printing through CUPS needs it: install libcups2";

}  // namespace

// Matches the exact spelling. The pointer goes into the vector, so adding or removing a queue can
// invalidate it.
FakeCups::Queue* FakeCups::Find(const std::string& name) {
  for (Queue& q : queues_) {
    if (q.name == name) return &q;
  }
  return nullptr;
}

// A queue that exists keeps its state; adding it again does not make it idle.
void FakeCups::AddQueue(const std::string& name) {
  if (Find(name) == nullptr) queues_.push_back({name, CupsQueueState{}});
}

// The default name is not cleared: DefaultQueue can go on naming a removed queue, for which
// QueryQueue then answers kNoQueue.
void FakeCups::RemoveQueue(const std::string& name) {
  std::erase_if(queues_, [&](const Queue& q) { return q.name == name; });
}

void FakeCups::SetQueueState(const std::string& name, int printerState, bool accepting,
                             const std::vector<std::string>& reasons, const std::string& message) {
  // Makes the queue when it is missing, so the Find below cannot give null.
  AddQueue(name);
  CupsQueueState& s = Find(name)->state;
  s.printerState = printerState;
  s.accepting = accepting;
  s.reasons = reasons;
  s.message = message;
}

void FakeCups::SetServerUp(bool up) { up_ = up; }
void FakeCups::SetDefaultQueue(const std::string& name) { default_ = name; }
void FakeCups::SetLibraryMissing(bool missing) { libraryMissing_ = missing; }
void FakeCups::SetServerSilent(bool silent) { silent_ = silent; }

// Replaces what is left of an earlier call. With count 2 and skip 1 on an accepting queue, the
// first job is accepted, the second and third are refused and the fourth is accepted.
void FakeCups::RefuseJobs(int count, CupsOutcome outcome, const std::string& message, int skip) {
  refusals_ = count;
  acceptedBeforeRefusals_ = skip;
  refusal_ = outcome;
  refusalMessage_ = message;
}

bool FakeCups::DefaultQueue(std::string* name, CupsReach* reach, std::string* message) {
  if (libraryMissing_ || !up_ || silent_) {
    *reach = libraryMissing_ ? CupsReach::kNoLibrary
             : !up_          ? CupsReach::kNoServer
                             : CupsReach::kTimedOut;
    *message = libraryMissing_ ? kNoLibrary : !up_ ? kNoServer : kSilent;
    return false;
  }
  // On success only the name is written; reach and message keep what the caller had in them.
  if (default_.empty()) {
    *reach = CupsReach::kNoQueue;
    *message = "the server has no default destination";
    return false;
  }
  *name = default_;
  return true;
}

CupsQueueState FakeCups::QueryQueue(const std::string& queue) {
  // Counted before the outcome is known, so queries that fail count too.
  ++queries_;
  CupsQueueState state;
  if (libraryMissing_) {
    state.reach = CupsReach::kNoLibrary;
    state.message = kNoLibrary;
  } else if (!up_) {
    state.reach = CupsReach::kNoServer;
    state.message = kNoServer;
  } else if (silent_) {
    state.reach = CupsReach::kTimedOut;
    state.message = kSilent;
  } else if (const Queue* q = Find(queue)) {
    state = q->state;
  } else {
    state.reach = CupsReach::kNoQueue;
    state.message = kNoQueue;
  }
  return state;
}

CupsSubmitted FakeCups::SubmitJob(const std::string& queue, const std::string& format,
                                  const std::string& title, std::string_view document) {
  CupsSubmitted done;
  const CupsQueueState state = QueryQueue(queue);
  --queries_;  // the server's own look, not one the printer asked for
  // Returns before the refusals are looked at, so a job that meets no server or queue uses up
  // neither a skip nor a refusal.
  if (state.reach != CupsReach::kReached) {
    done.outcome = state.reach == CupsReach::kNoLibrary  ? CupsOutcome::kNoLibrary
                   : state.reach == CupsReach::kNoServer ? CupsOutcome::kNoServer
                   : state.reach == CupsReach::kTimedOut ? CupsOutcome::kTimedOut
                                                         : CupsOutcome::kNoQueue;
    done.message = state.message;
    return done;
  }
  // The skips go first. A skipped job still has to pass the accepting check below, and its skip is
  // spent even if it fails there.
  if (refusals_ > 0 && acceptedBeforeRefusals_ > 0) {
    --acceptedBeforeRefusals_;
  } else if (refusals_ > 0) {
    --refusals_;
    done.outcome = refusal_;
    done.message = refusalMessage_;
    return done;
  }
  // Comes after the refusals: on a queue that is closed, a job due for refusal gets the scripted
  // outcome, not kNotAccepting.
  if (!state.accepting) {
    done.outcome = CupsOutcome::kNotAccepting;
    done.message = "Destination \"" + queue + "\" is not accepting jobs.";
    return done;
  }
  // A stopped queue takes jobs and holds them, as CUPS does.
  jobs_.push_back({queue, format, title, std::string(document)});
  // Ids run from 1 over all the queues together, so job 3 is Jobs()[2].
  done.jobId = static_cast<int>(jobs_.size());
  return done;
}

}  // namespace tavelo::host
