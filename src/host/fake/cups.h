// A scripted print server for the test double: queues with the state a test
// gives them, a server that is up or down, a default destination, refusals
// of the next jobs, and every job it accepted, with its format and bytes.
#pragma once

#include <string>
#include <vector>

#include "host/cups.h"

namespace tavelo::host {

struct FakeCupsJob {
  std::string queue;
  std::string format;
  std::string title;
  std::string document;
};

class FakeCups : public CupsService {
 public:
  // A queue that is idle and accepts jobs.
  void AddQueue(const std::string& name);
  void RemoveQueue(const std::string& name);
  // The queue's state (an IPP printer-state, whether it accepts jobs, its
  // state reasons and message).
  void SetQueueState(const std::string& name, int printerState, bool accepting,
                     const std::vector<std::string>& reasons = {}, const std::string& message = "");
  void SetServerUp(bool up);
  void SetDefaultQueue(const std::string& name);  // "": none
  void SetLibraryMissing(bool missing);
  // A server that gives no answer within a request's deadline.
  void SetServerSilent(bool silent);
  // The next `count` jobs (after `skip` more are accepted) are refused with
  // `outcome` and the server's words.
  void RefuseJobs(int count, CupsOutcome outcome, const std::string& message, int skip = 0);

  const std::vector<FakeCupsJob>& Jobs() const { return jobs_; }
  int Queries() const { return queries_; }

  bool DefaultQueue(std::string* name, CupsReach* reach, std::string* message) override;
  CupsQueueState QueryQueue(const std::string& queue) override;
  CupsSubmitted SubmitJob(const std::string& queue, const std::string& format,
                          const std::string& title, std::string_view document) override;

 private:
  struct Queue {
    std::string name;
    CupsQueueState state;
  };
  Queue* Find(const std::string& name);

  std::vector<Queue> queues_;
  std::vector<FakeCupsJob> jobs_;
  bool up_ = true;
  bool silent_ = false;
  bool libraryMissing_ = false;
  std::string default_;
  int refusals_ = 0;
  int acceptedBeforeRefusals_ = 0;
  CupsOutcome refusal_ = CupsOutcome::kRefused;
  std::string refusalMessage_;
  int queries_ = 0;
};

}  // namespace tavelo::host
