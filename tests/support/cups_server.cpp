/*
 * Runs a private cupsd in a scratch directory and lets a test read back the documents printed to
 * it. The constructor checks the installed programs, writes the configuration and the backend
 * script, then calls Start, which spawns cupsd and waits until its socket accepts a connection.
 * cupsd passes a job to the backend, which puts it in the jobs directory, and Jobs reads it from
 * there; that directory is the only link between the two. Stop and Start reuse the same files, so
 * a restart needs no new setup.
 */
#include "support/cups_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace tavelo::test {
namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr char kCupsExec[] = "/usr/lib/cups/daemon/cups-exec";
constexpr int kBoundMs = 20000;

// The backend: without arguments it tells cupsd what it is; with a job it
// keeps the document (its file, or standard input) as jobs/job-N. It has
// no permissions for group and others, so cupsd runs it as its own user.
constexpr char kBackend[] = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Test capture"'; exit 0; fi
umask 022
dir=${DEVICE_URI#capture:}
if [ -n "$6" ]; then cat "$6"; else cat; fi > "$dir/.job-$1" || exit 1
mv "$dir/.job-$1" "$dir/job-$1"
)";

// A successful connect shows that a process is listening, not merely that the socket file exists.
// No request is sent.
bool Answers(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

CupsServer::CupsServer() {
  if (access(kCupsd, X_OK) != 0 || access(kCupsExec, X_OK) != 0) {
    problem_ = "cupsd is not installed (Debian's cups-daemon)";
    return;
  }
  for (const char* command :
       {"/usr/sbin/cupsenable", "/usr/sbin/cupsaccept", "/usr/sbin/lpadmin"}) {
    if (access(command, X_OK) != 0) {
      problem_ = std::string(command) + " is not installed (Debian's cups-client)";
      return;
    }
  }
  const std::string d = dir_.path();
  for (const char* sub : {"root", "bin", "bin/backend", "bin/filter", "bin/daemon", "cache",
                          "state", "spool", "tmp", "log", "jobs", "home"}) {
    dir_.MakeDir(sub);
  }
  // ServerBin points into the scratch directory, so cupsd looks for its helper there; the link
  // leads it to the installed one.
  std::filesystem::create_symlink(kCupsExec, d + "/bin/daemon/cups-exec");
  WriteFile(d + "/bin/backend/capture", kBackend);
  chmod((d + "/bin/backend/capture").c_str(), 0700);
  // Writable for everyone, so that the backend can create files here whichever user it runs as.
  // chmod sets the mode regardless of the umask.
  chmod((d + "/jobs").c_str(), 0777);
  std::string files = "ServerRoot " + d + "/root\nServerBin " + d + "/bin\nCacheDir " + d +
                      "/cache\nStateDir " + d + "/state\nRequestRoot " + d + "/spool\nTempDir " +
                      d + "/tmp\nAccessLog " + d + "/log/access_log\nErrorLog " + d +
                      "/log/error_log\nPageLog " + d + "/log/page_log\nPrintcap " + d +
                      "/printcap\nFileDevice Yes\n";
  if (geteuid() != 0) {
    // Not run as root: the server, and its backend, run as the test's user.
    if (const passwd* pw = getpwuid(geteuid())) files += std::string("User ") + pw->pw_name + "\n";
    if (const group* gr = getgrgid(getegid())) files += std::string("Group ") + gr->gr_name + "\n";
  }
  WriteFile(d + "/root/cups-files.conf", files);
  // No operation asks for authentication, so Command can change queues without a password prompt.
  WriteFile(d + "/root/cupsd.conf",
            "Listen " + Socket() +
                "\nLogLevel debug\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                "  </Limit>\n</Policy>\n");
  // Written before cupsd first starts, so the queue exists from the beginning without an lpadmin
  // call.
  WriteFile(d + "/root/printers.conf", "<DefaultPrinter capture>\nDeviceURI " + DeviceUri() +
                                           "\nState Idle\nAccepting Yes\n</Printer>\n");
  Start();
}

CupsServer::~CupsServer() { Stop(); }

std::string CupsServer::Socket() const { return dir_.path() + "/cups.sock"; }

// The part before the colon selects bin/backend/capture, and the script strips it to get the
// directory: "capture:/x/jobs" becomes "/x/jobs".
std::string CupsServer::DeviceUri() const { return "capture:" + dir_.path() + "/jobs"; }

std::vector<std::string> CupsServer::ClientEnvironment() const {
  // HOME keeps libcups off the user's own lpoptions and client.conf.
  return {"CUPS_SERVER=" + Socket(), "HOME=" + dir_.path() + "/home"};
}

bool CupsServer::Start() {
  if (running_) return true;
  unlink(Socket().c_str());
  const std::string d = dir_.path();
  // With -f cupsd stays in the foreground, so the child held here is the server itself and Stop's
  // signals reach it.
  cupsd_ = std::make_unique<ChildProcess>(SpawnOptions{
      .argv = {kCupsd, "-f", "-c", d + "/root/cupsd.conf", "-s", d + "/root/cups-files.conf"},
      .dir = d,
      .env = {},
      .inputFromPipe = false});
  // The wait also ends when cupsd exits, so a bad configuration fails at once instead of using up
  // the bound. The second Answers call tells the two outcomes apart.
  running_ = WaitUntil([&] { return Answers(Socket()) || !cupsd_->Running(); }, kBoundMs) &&
             Answers(Socket());
  if (!running_) {
    problem_ = "cupsd did not start: " + cupsd_->Errors() + ReadFile(d + "/log/error_log");
    cupsd_.reset();
  }
  return running_;
}

// Does nothing without a child, so the destructor may follow an explicit Stop. SIGKILL is sent
// only if SIGTERM has not ended cupsd within the bound. Clearing running_ is what lets Start spawn
// again.
void CupsServer::Stop() {
  if (!cupsd_) return;
  cupsd_->Signal(SIGTERM);
  if (!cupsd_->Wait(kBoundMs)) cupsd_->Signal(SIGKILL);
  cupsd_->Wait(kBoundMs);
  cupsd_.reset();
  running_ = false;
}

std::string CupsServer::Command(std::vector<std::string> argv) {
  // The CUPS commands are in sbin or bin, by their plain names.
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    // The first directory with an executable match wins; a name found in none of them is passed on
    // unchanged.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
      if (access((dir + argv[0]).c_str(), X_OK) == 0) {
        argv[0] = dir + argv[0];
        break;
      }
    }
  }
  const std::string shown = argv.empty() ? std::string() : argv[0];
  ChildProcess c(SpawnOptions{
      .argv = argv, .dir = dir_.path(), .env = ClientEnvironment(), .inputFromPipe = false});
  if (!c.Wait(kBoundMs)) return shown + ": did not end";
  if (c.Exited() && c.ExitCode() == 0) return "";
  return shown + ": " + c.Describe() + ": " + c.Errors();
}

std::vector<std::string> CupsServer::Jobs() const {
  // Keyed by number because directory order is unspecified and text order would put job-10 before
  // job-9.
  std::map<int, std::string> jobs;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() + "/jobs")) {
    const std::string name = entry.path().filename().string();
    // Skips the ".job-N" files the backend is still writing; its mv gives a document the visible
    // name only once it is complete.
    if (name.rfind("job-", 0) != 0) continue;
    jobs[std::atoi(name.c_str() + 4)] = ReadFile(entry.path());
  }
  std::vector<std::string> out;
  for (auto& [id, document] : jobs) out.push_back(document);
  return out;
}

bool CupsServer::WaitForJobs(std::size_t count) {
  // Counts every document since the server object was made, as nothing here removes them. On the
  // shared server, earlier tests' jobs count too.
  return WaitUntil([&] { return Jobs().size() >= count; }, kBoundMs);
}

CupsServer& SharedCupsServer() {
  // The first caller waits for the whole startup. A failed start is kept as well: later callers
  // get the same object, without another attempt.
  static CupsServer server;
  return server;
}

}  // namespace tavelo::test
