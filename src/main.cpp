// tavelo: the real-time message monitor. The command line, joined by blanks,
// is the command tail the monitor reads its options from.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "core/monitor.h"
#include "core/self_check.h"
#include "core/usage.h"
#include "host/linux/console_charset.h"
#include "host/linux/host.h"
#include "host/linux/journal.h"
#include "web/listen_address.h"

int RunMonitor(int argc, char** argv);

namespace {

// Memory kept back for the way out: when an allocation fails, it is given
// up, so that the failure can still be raised, handled and told (error 14,
// with the state of the reports written whole kept) instead of the C++
// runtime aborting because it has no room left for the exception itself.
void* reserve = nullptr;
constexpr std::size_t kReserveBytes = std::size_t{256} * 1024;

void GiveUpReserve() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
}

const char* Setting(const char* name) { return std::getenv(name); }

// tavelo --check: what the environment holds is told as items of the check
// (a setting refused ends no check), and the host is made without the
// keyboard, which the check never reads.
int CheckBoard(const std::string& tail) {
  tavelo::core::CheckEnvironment environment;
  std::string problem;
  if (!tavelo::host::ConsoleCharsetFromEnvironment(&problem)) environment.charsetProblem = problem;
  problem.clear();
  const std::optional<tavelo::core::Settings> settings =
      tavelo::core::ReadSettings(Setting("TAVELO_REALTIME"), Setting("TAVELO_KEYS"), &problem);
  if (!settings) environment.settingsProblem = problem;
  if (const char* web = Setting("TAVELO_WEB"); web != nullptr && *web != '\0') {
    environment.web = true;
    problem.clear();
    const std::optional<tavelo::web::WebSettings> w = tavelo::web::ReadWebSettings(
        web, Setting("TAVELO_WEB_CERT"), Setting("TAVELO_WEB_KEY"),
        Setting("TAVELO_WEB_TOKEN_FILE"), Setting("TAVELO_WEB_ORIGIN"), &problem);
    if (!w) {
      environment.webProblem = problem;
    } else {
      using Kind = tavelo::web::ListenAddress::Kind;
      const tavelo::web::ListenAddress& a = w->address;
      environment.webAddress = a.kind == Kind::kUnix ? "unix:" + a.path
                               : a.kind == Kind::kSystemd
                                   ? std::string("the socket systemd passes")
                                   : a.UrlHost() + ":" + std::to_string(a.port);
      environment.webCertificate = w->certFile;
      environment.webKey = w->keyFile;
      environment.webTokenFile = w->tokenFile;
    }
  }
  tavelo::host::HostStreams streams;
  streams.keyboard = false;
  tavelo::host::LinuxHost host(streams);
  tavelo::core::Monitor monitor(host);
  if (settings) monitor.settings = *settings;
  return tavelo::core::SelfCheck(monitor, tail, environment);
}

int OutOfMemoryAtStart() {
  static const char kLine[] = "tavelo: not enough memory to start (error 14); nothing was done\n";
  std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tavelo::host::OpenClosedStandardDescriptors();
  reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return OutOfMemoryAtStart();
  std::set_new_handler(GiveUpReserve);
  try {
    return RunMonitor(argc, argv);
  } catch (const std::bad_alloc&) {
    return OutOfMemoryAtStart();
  }
}

int RunMonitor(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  if (std::string rest; tavelo::core::CheckRequest(tail, &rest)) return CheckBoard(rest);
  if (auto usage = tavelo::core::UsageRequest(tail)) {
    std::fwrite(usage->data(), 1, usage->size(), stdout);
    return 0;
  }
  std::string problem;
  if (!tavelo::host::ConsoleCharsetFromEnvironment(&problem)) {
    std::fprintf(stderr, "tavelo: %s\n", problem.c_str());
    return 1;
  }
  std::optional<tavelo::core::Settings> settings = tavelo::core::ReadSettings(
      std::getenv("TAVELO_REALTIME"), std::getenv("TAVELO_KEYS"), &problem);
  if (!settings) {
    std::fprintf(stderr, "tavelo: %s\n", problem.c_str());
    return 1;
  }
  const std::optional<tavelo::web::WebSettings> web = tavelo::web::ReadWebSettings(
      std::getenv("TAVELO_WEB"), std::getenv("TAVELO_WEB_CERT"), std::getenv("TAVELO_WEB_KEY"),
      std::getenv("TAVELO_WEB_TOKEN_FILE"), std::getenv("TAVELO_WEB_ORIGIN"), &problem);
  if (!web) {
    std::fprintf(stderr, "tavelo: %s\n", problem.c_str());
    return 1;
  }
  settings->web = *web;
  int status = 0;
  std::string explanation;
  {
    tavelo::host::HostStreams streams;
    streams.keyboard = settings->keyboard;
    tavelo::host::LinuxHost host(streams);
    tavelo::core::Monitor monitor(host);
    monitor.settings = *settings;
    status = tavelo::core::Run(monitor, tail);
    explanation = monitor.outcome.explanation();
  }
  // The host has put the terminal back and left the cursor at the start of
  // a line: the line that explains an error end comes last (where standard
  // error is the journal's stream, an entry of its own at priority err).
  if (!explanation.empty() &&
      !tavelo::host::SendToJournalStream(
          2, tavelo::host::LogLine(tavelo::host::LineKind::kErrorEnd, explanation))) {
    explanation += '\n';
    std::fwrite(explanation.data(), 1, explanation.size(), stderr);
  }
  return status;
}
