// A print server of the test's own: Debian's cupsd, started in the
// foreground with its configuration in a scratch directory, listening only
// on a socket there (never on the machine's own CUPS, whose configuration
// and queues it never reads). Its one queue, "capture", is a raw queue
// whose backend, a small script of the test's, keeps each job's document
// as a file, so that a test sees byte for byte what a printer would get.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tavelo::test {

class CupsServer {
 public:
  CupsServer();   // starts the server; ok() tells whether it runs
  ~CupsServer();  // stops the server it started
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  bool ok() const { return running_; }
  // Why the server could not run (for the test's skip).
  const std::string& problem() const { return problem_; }
  // What CUPS_SERVER names: the server's socket.
  std::string Socket() const;
  // "CUPS_SERVER=..." and the settings that keep a client off the user's
  // own CUPS files, for a program run's environment.
  std::vector<std::string> ClientEnvironment() const;

  // The device of the capture queue, for another queue that prints there.
  std::string DeviceUri() const;

  // Stops the server (its own process, by its id) and starts it again on
  // the same directory: its queues and their states are kept.
  void Stop();
  bool Start();

  // Runs a CUPS command (cupsdisable, cupsreject, lpadmin ...) against this
  // server: "" when it ends with status 0, else what went wrong.
  std::string Command(std::vector<std::string> argv);

  // The documents of the jobs the backend has printed, in the order of
  // their job numbers.
  std::vector<std::string> Jobs() const;
  // Waits, within a bound, until `count` jobs are printed and the queue has
  // nothing more to do.
  bool WaitForJobs(std::size_t count);

 private:
  ScratchDir dir_;
  std::unique_ptr<ChildProcess> cupsd_;
  bool running_ = false;
  std::string problem_;
};

// One server for every test of a process that reaches it through libcups,
// which keeps the server it found for the rest of the process; started
// when first asked for, stopped when the process ends.
CupsServer& SharedCupsServer();

}  // namespace tavelo::test
