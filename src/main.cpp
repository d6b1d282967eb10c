// tavelo: the real-time message monitor. The command line, joined by blanks,
// is the command tail the monitor reads its options from.
#include <cstdio>
#include <string>

#include "core/monitor.h"
#include "core/usage.h"
#include "platform/console_filter.h"
#include "platform/linux_host.h"

int main(int argc, char** argv) {
  tavelo::platform::OpenClosedStandardDescriptors();
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (auto usage = tavelo::core::UsageRequest(tail)) {
    std::fwrite(usage->data(), 1, usage->size(), stdout);
    return 0;
  }
  std::string problem;
  if (!tavelo::platform::ConsoleCharsetFromEnvironment(&problem)) {
    std::fprintf(stderr, "tavelo: %s\n", problem.c_str());
    return 1;
  }
  int status = 0;
  std::string explanation;
  {
    tavelo::platform::LinuxHost host;
    tavelo::core::Monitor monitor(host);
    status = tavelo::core::Run(monitor, tail);
    explanation = monitor.explanation;
  }
  // The host has put the terminal back and left the cursor at the start of
  // a line: the line that explains an error end comes last.
  if (!explanation.empty()) {
    explanation += '\n';
    std::fwrite(explanation.data(), 1, explanation.size(), stderr);
  }
  return status;
}
