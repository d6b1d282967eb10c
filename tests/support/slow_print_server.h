// A print server that never answers in time, for the tests of the
// deadline every request to a print server has: a few lines of Python
// listening on a socket in a scratch directory, which CUPS_SERVER can
// name. It reads each request whole (as a server does) and then, by its
// mode, answers one header line every 0.3 s for ever, says nothing, or
// closes the connection. Each request it has read is told on its standard
// output, so that a test can wait for one.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace tavelo::test {

enum class SlowMode : uint8_t {
  kTrickle,  // "HTTP/1.1 200 OK", then a header line every 0.3 s, never the end
  kSilent,   // no byte at all
  kClose,    // the connection closed with no answer
};

class SlowPrintServer {
 public:
  explicit SlowPrintServer(SlowMode mode);  // ok() tells whether it runs
  ~SlowPrintServer();                       // stops the server it started
  SlowPrintServer(const SlowPrintServer&) = delete;
  SlowPrintServer& operator=(const SlowPrintServer&) = delete;

  bool ok() const { return running_; }
  const std::string& problem() const { return problem_; }  // why it does not run
  // What CUPS_SERVER names.
  std::string Socket() const { return dir_.path() + "/slow.sock"; }
  // Waits, within a bound, until the server has read `count` requests.
  bool WaitForRequests(int count);

 private:
  ScratchDir dir_;
  std::unique_ptr<ChildProcess> server_;
  bool running_ = false;
  std::string problem_;
};

}  // namespace tavelo::test
