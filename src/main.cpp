// tavelo: the real-time message monitor. The command line, joined by blanks,
// is the command tail the monitor reads its options from.
#include <cstdio>
#include <string>

#include "core/monitor.h"
#include "core/usage.h"
#include "platform/linux_host.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (auto usage = tavelo::core::UsageRequest(tail)) {
    std::fwrite(usage->data(), 1, usage->size(), stdout);
    return 0;
  }
  tavelo::platform::LinuxHost host;
  tavelo::core::Monitor monitor(host);
  return tavelo::core::Run(monitor, tail);
}
