#include "host/linux/cups.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/linux/clock.h"
#include "host/linux/raw_mode.h"

namespace tavelo::host {

const char kLibCupsName[] = "libcups.so.2";

namespace {

// A connection is given up when the server has not taken it within this
// time (and the whole request within its deadline, the connection
// included). libcups asks the request's timeout callback after this long
// without a byte.
constexpr int kConnectMs = 5000;
constexpr double kLookSeconds = 0.5;
// How often the deadline's timer looks at the clock and at a stop.
constexpr long kTickNs = 100'000'000;

std::string Seconds(int64_t ms) {
  const int64_t s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// The printer's address on the server, every byte that is not plainly safe
// in a URI escaped.
std::string QueueUri(const std::string& queue) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "ipp://localhost/printers/";
  for (char c : queue) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    }
  }
  return uri;
}

// The server's address as the sysop would give it to CUPS_SERVER: a
// socket's path, or the host and the port.
std::string ServerAddress(const std::string& server, int port) {
  if (server.empty() || server[0] == '/') return server;
  const bool literal6 = server.find(':') != std::string::npos;
  return (literal6 ? "[" + server + "]" : server) + ":" + std::to_string(port);
}

// Why no connection to the server could be made, in the system's words:
// libcups tells every failed connection as "Host is down" (or, its
// descriptor closed first, "Bad file descriptor"). A connection of our own
// is tried, once and without sending a byte, within `limitMs` and until a
// stop: a socket's path that is missing or refuses, a name that cannot be
// resolved, a port where nothing listens. "" when it connects after all.
std::string WhyNoConnection(const std::string& server, int port, int64_t limitMs) {
  const int64_t deadline = MonotonicMs() + limitMs;
  const auto attempt = [&](int family, const sockaddr* addr, socklen_t length) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = connect(fd, addr, length) == 0 ? 0 : errno;
    while (error == EINPROGRESS || error == EINTR) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0 || StopSignalled()) {
        error = ETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) > 0) {
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    close(fd);
    return error;
  };
  if (!server.empty() && server[0] == '/') {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (server.size() >= sizeof addr.sun_path) return std::strerror(ENAMETOOLONG);
    std::memcpy(addr.sun_path, server.c_str(), server.size() + 1);
    const int error = attempt(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return error == 0 ? "" : std::strerror(error);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failed = getaddrinfo(server.c_str(), service.c_str(), &hints, &found);
      failed != 0) {
    return std::string("the name cannot be resolved: ") +
           (failed == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failed));
  }
  int error = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    error = attempt(a->ai_family, a->ai_addr, a->ai_addrlen);
    if (error == 0) break;
  }
  freeaddrinfo(found);
  return error == 0 ? "" : std::strerror(error);
}

// Never asked for a password: libcups's own prompt would read the
// terminal the monitor keeps in raw mode, and wait there.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

}  // namespace

// The functions of libcups the monitor uses, looked up by name.
struct LinuxCups::Library {
  void* handle = nullptr;
  decltype(&cupsServer) server = nullptr;
  decltype(&ippPort) port = nullptr;
  decltype(&cupsUser) user = nullptr;
  decltype(&cupsEncryption) encryption = nullptr;
  decltype(&cupsSetPasswordCB2) setPasswordCb = nullptr;
  decltype(&httpConnect2) connect = nullptr;
  decltype(&httpClose) close = nullptr;
  decltype(&httpSetTimeout) setTimeout = nullptr;
  decltype(&httpGetFd) getFd = nullptr;
  decltype(&httpError) httpErrorCode = nullptr;
  decltype(&cupsGetDefault2) getDefault = nullptr;
  decltype(&ippNewRequest) newRequest = nullptr;
  decltype(&ippAddString) addString = nullptr;
  decltype(&ippAddStrings) addStrings = nullptr;
  decltype(&ippDelete) deleteIpp = nullptr;
  decltype(&ippLength) length = nullptr;
  decltype(&ippFindAttribute) findAttribute = nullptr;
  decltype(&ippGetCount) getCount = nullptr;
  decltype(&ippGetInteger) getInteger = nullptr;
  decltype(&ippGetBoolean) getBoolean = nullptr;
  decltype(&ippGetString) getString = nullptr;
  decltype(&cupsDoRequest) doRequest = nullptr;
  decltype(&cupsSendRequest) sendRequest = nullptr;
  decltype(&cupsWriteRequestData) writeRequestData = nullptr;
  decltype(&cupsGetResponse) getResponse = nullptr;
  decltype(&cupsLastError) lastError = nullptr;
  decltype(&cupsLastErrorString) lastErrorString = nullptr;
  decltype(&ippErrorString) statusName = nullptr;

  // The library stays loaded for the rest of the process once it is: it
  // keeps data of its own for each thread, with a destructor in it that
  // runs when the thread ends.

  template <class F>
  bool Find(F* f, const char* name, std::string* missing) {
    *f = reinterpret_cast<F>(dlsym(handle, name));
    if (*f == nullptr && missing->empty()) *missing = name;
    return *f != nullptr;
  }

  bool FindAll(std::string* missing) {
    Find(&server, "cupsServer", missing);
    Find(&port, "ippPort", missing);
    Find(&user, "cupsUser", missing);
    Find(&encryption, "cupsEncryption", missing);
    Find(&setPasswordCb, "cupsSetPasswordCB2", missing);
    Find(&connect, "httpConnect2", missing);
    Find(&close, "httpClose", missing);
    Find(&setTimeout, "httpSetTimeout", missing);
    Find(&getFd, "httpGetFd", missing);
    Find(&httpErrorCode, "httpError", missing);
    Find(&getDefault, "cupsGetDefault2", missing);
    Find(&newRequest, "ippNewRequest", missing);
    Find(&addString, "ippAddString", missing);
    Find(&addStrings, "ippAddStrings", missing);
    Find(&deleteIpp, "ippDelete", missing);
    Find(&length, "ippLength", missing);
    Find(&findAttribute, "ippFindAttribute", missing);
    Find(&getCount, "ippGetCount", missing);
    Find(&getInteger, "ippGetInteger", missing);
    Find(&getBoolean, "ippGetBoolean", missing);
    Find(&getString, "ippGetString", missing);
    Find(&doRequest, "cupsDoRequest", missing);
    Find(&sendRequest, "cupsSendRequest", missing);
    Find(&writeRequestData, "cupsWriteRequestData", missing);
    Find(&getResponse, "cupsGetResponse", missing);
    Find(&lastError, "cupsLastError", missing);
    Find(&lastErrorString, "cupsLastErrorString", missing);
    Find(&statusName, "ippErrorString", missing);
    return missing->empty();
  }

  std::string LastErrorText() {
    const char* text = lastErrorString();
    return text != nullptr ? text : "";
  }
};

namespace {

// How a request was given up before it came to its end by itself.
enum GivenUp : sig_atomic_t { kNotGivenUp = 0, kPastDeadline = 1, kAtStop = 2 };

// The request under way, as the deadline's signal handler reaches it.
struct Watched {
  int64_t deadlineMs = 0;
  decltype(&httpGetFd) getFd = nullptr;
  std::atomic<http_t*> http{nullptr};
  volatile sig_atomic_t givenUp = kNotGivenUp;
  int cancel = 0;  // httpConnect2 gives up its connection once this is set
};

// Per thread: the tick goes to the thread whose request set it.
thread_local std::atomic<Watched*> watched{nullptr};
static_assert(std::atomic<Watched*>::is_always_lock_free);
static_assert(std::atomic<http_t*>::is_always_lock_free);
bool tickHandlerInstalled = false;

int TickSignal() { return SIGRTMIN; }

// Every tick, on the thread that makes the request: once its time is up or
// a stop has come, its socket is shut down, which ends the blocking read
// or write libcups is in at once (a read sees the end, a write EPIPE); and
// again at every later tick, so that a connection libcups opens anew is
// shut as well. Only async-signal-safe calls: clock_gettime, shutdown, and
// httpGetFd, which reads a field of the connection.
void OnTick(int) {
  const int saved = errno;
  Watched* w = watched.load(std::memory_order_relaxed);
  if (w != nullptr) {
    if (w->givenUp == kNotGivenUp) {
      if (StopSignalled()) {
        w->givenUp = kAtStop;
      } else if (MonotonicMs() >= w->deadlineMs) {
        w->givenUp = kPastDeadline;
      }
    }
    if (w->givenUp != kNotGivenUp) {
      w->cancel = 1;
      http_t* http = w->http.load(std::memory_order_relaxed);
      const int fd = http != nullptr ? w->getFd(http) : -1;
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
  }
  errno = saved;
}

// The deadline of one request: a timer that sends the tick to this thread
// every kTickNs while the request runs. libcups's own timeout callback is
// asked only after a time without a byte, so a server that trickles its
// answer would never meet it; the tick does not depend on the server. (The
// tick's signal has no SA_RESTART, and libcups retries the calls it
// interrupts.)
class Deadline {
 public:
  Deadline(decltype(&httpGetFd) getFd, int64_t limitMs) {
    const int sig = TickSignal();
    if (!tickHandlerInstalled) {
      struct sigaction sa = {};
      sigemptyset(&sa.sa_mask);
      sa.sa_handler = OnTick;
      sa.sa_flags = 0;
      if (sigaction(sig, &sa, nullptr) != 0) {
        error_ = errno;
        return;
      }
      tickHandlerInstalled = true;
    }
    w_.deadlineMs = MonotonicMs() + limitMs;
    w_.getFd = getFd;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sig;
    ev._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) {
      error_ = errno;
      return;
    }
    watched.store(&w_, std::memory_order_relaxed);
    const itimerspec every{{0, kTickNs}, {0, kTickNs}};
    if (timer_settime(timer_, 0, &every, nullptr) != 0) {
      error_ = errno;
      watched.store(nullptr, std::memory_order_relaxed);
      timer_delete(timer_);
      return;
    }
    running_ = true;
  }
  ~Deadline() {
    if (!running_) return;
    watched.store(nullptr, std::memory_order_relaxed);
    timer_delete(timer_);
    // A tick sent before the timer went is taken here, so that it does not
    // interrupt a later wait of the monitor's.
    sigset_t tick;
    sigset_t old;
    sigemptyset(&tick);
    sigaddset(&tick, TickSignal());
    pthread_sigmask(SIG_BLOCK, &tick, &old);
    const timespec now{};
    while (sigtimedwait(&tick, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // False, with the system's error code, when the timer could not be set:
  // a request without a deadline is not made.
  bool running() const { return running_; }
  int error() const { return error_; }
  // The connection whose socket a tick shuts down (none before the
  // connection is made, and none once it is being closed).
  void Watch(http_t* http) { w_.http.store(http, std::memory_order_relaxed); }
  int* cancel() { return &w_.cancel; }
  GivenUp givenUp() const { return static_cast<GivenUp>(w_.givenUp); }
  // What is left of the request's time.
  int64_t LeftMs() const { return std::max<int64_t>(0, w_.deadlineMs - MonotonicMs()); }

 private:
  Watched w_;
  timer_t timer_{};
  bool running_ = false;
  int error_ = 0;
};

// One connection to the server for one request, closed when done, under
// the request's deadline.
class Connection {
 public:
  Connection(LinuxCups::Library& lib, int64_t limitMs)
      : lib_(lib), limitMs_(limitMs), deadline_(lib.getFd, limitMs) {
    const char* server = lib.server();
    host_ = server != nullptr ? server : "";
    port_ = lib.port();
    server_ = ServerAddress(host_, port_);
    if (!deadline_.running()) {
      connectError_ = deadline_.error();
      return;
    }
    errno = 0;
    http_ = lib.connect(server, lib.port(), nullptr, AF_UNSPEC, lib.encryption(), 1, kConnectMs,
                        deadline_.cancel());
    connectError_ = errno;
    if (http_ != nullptr) {
      deadline_.Watch(http_);
      lib.setTimeout(http_, kLookSeconds, &Connection::KeepWaiting, this);
    }
  }
  ~Connection() {
    deadline_.Watch(nullptr);
    if (http_ != nullptr) lib_.close(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* http() const { return http_; }
  // The server's address in words.
  const std::string& server() const { return server_; }
  bool GivenUp() const { return deadline_.givenUp() != kNotGivenUp; }

  // Why no connection was made.
  std::string NoServer() const {
    if (GivenUp()) return Failed(IPP_STATUS_OK);
    if (!deadline_.running()) {
      return "the request to the CUPS server at " + server_ + " cannot be given a deadline (" +
             std::strerror(connectError_) + ")";
    }
    // Within what is left of the request's time.
    const int64_t left = std::min<int64_t>(deadline_.LeftMs(), kConnectMs);
    // (libcups's own errno says nothing: see WhyNoConnection.)
    const std::string why = left > 0 ? WhyNoConnection(host_, port_, left) : std::string();
    return "no CUPS server answers at " + server_ + (why.empty() ? "" : " (" + why + ")");
  }

  // Why a request on the connection did not come through, `status` the
  // IPP status libcups ended it with: the deadline or the stop that ended
  // it; the system's reason for a connection that failed; else the
  // server's own words and the status's name.
  std::string Failed(ipp_status_t status) const {
    switch (deadline_.givenUp()) {
      case kPastDeadline:
        return "no answer from the CUPS server at " + server_ + " within " + Seconds(limitMs_);
      case kAtStop:
        return "the request to the CUPS server at " + server_ + " was given up at a stop signal";
      case kNotGivenUp: break;
    }
    const int error = http_ != nullptr ? lib_.httpErrorCode(http_) : 0;
    // libcups tells a connection that failed as an internal error, in
    // words that are errno's at that moment (often "Success"): the
    // connection's own error code says what happened.
    const bool broken =
        status <= IPP_STATUS_OK_EVENTS_COMPLETE || status == IPP_STATUS_ERROR_INTERNAL;
    if (broken && error != 0) {
      return "the connection to the CUPS server at " + server_ + " failed (" +
             std::strerror(error) + ")";
    }
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) {
      return "the CUPS server at " + server_ + " ended the connection without an answer";
    }
    const char* name = lib_.statusName(status);
    std::string named = name != nullptr ? name : "status " + std::to_string(status);
    const std::string words = lib_.LastErrorText();
    if (words.empty() || words == named || words == std::strerror(0)) return named;
    return words + " (" + named + ")";
  }

  // A request given up, or a connection broken, is no server's answer.
  CupsReach Reach(ipp_status_t status, bool answered) const;

 private:
  static int KeepWaiting(http_t*, void* self) {
    return static_cast<const Connection*>(self)->GivenUp() ? 0 : 1;
  }

  LinuxCups::Library& lib_;
  int64_t limitMs_;
  Deadline deadline_;
  std::string host_;  // as libcups names the server: a socket's path or a host
  int port_ = 0;
  std::string server_;  // the address in words: the path, or the host and the port
  http_t* http_ = nullptr;
  int connectError_ = 0;
};

// How far a request came: answered (a response with a successful
// status), given up at its deadline or a stop, the connection broken or no
// server, or the server's refusal by its status.
CupsReach Connection::Reach(ipp_status_t status, bool answered) const {
  if (answered && status <= IPP_STATUS_OK_EVENTS_COMPLETE) return CupsReach::kReached;
  if (GivenUp()) return CupsReach::kTimedOut;
  if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return CupsReach::kNoServer;
  if (status == IPP_STATUS_ERROR_INTERNAL && http_ != nullptr && lib_.httpErrorCode(http_) != 0) {
    return CupsReach::kNoServer;
  }
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return CupsReach::kNoQueue;
  if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return CupsReach::kNoServer;
  return CupsReach::kRefused;
}

}  // namespace

LinuxCups::LinuxCups(int64_t requestLimitMs) : requestLimitMs_(requestLimitMs) {}
LinuxCups::~LinuxCups() = default;

bool LinuxCups::Load(std::string* problem) {
  if (!tried_) {
    tried_ = true;
    auto lib = std::make_unique<Library>();
    lib->handle = dlopen(kLibCupsName, RTLD_NOW | RTLD_LOCAL);
    std::string missing;
    if (lib->handle == nullptr) {
      const char* why = dlerror();
      loadProblem_ = std::string(kLibCupsName) + " cannot be loaded (" +
                     (why != nullptr ? why : "not found") +
                     "); printing through CUPS needs it: install libcups2";
    } else if (!lib->FindAll(&missing)) {
      loadProblem_ =
          std::string(kLibCupsName) + " has no " + missing + " (libcups 2.2 or later is needed)";
    } else {
      lib->setPasswordCb(&NoPassword, nullptr);
      lib_ = std::move(lib);
    }
  }
  *problem = loadProblem_;
  return lib_ != nullptr;
}

bool LinuxCups::DefaultQueue(std::string* name, CupsReach* reach, std::string* message) {
  if (!Load(message)) {
    *reach = CupsReach::kNoLibrary;
    return false;
  }
  Connection c(*lib_, requestLimitMs_);
  if (c.http() == nullptr) {
    *reach = c.GivenUp() ? CupsReach::kTimedOut : CupsReach::kNoServer;
    *message = c.NoServer();
    return false;
  }
  const char* found = lib_->getDefault(c.http());
  if (found == nullptr || *found == '\0') {
    const ipp_status_t status = lib_->lastError();
    *reach = c.Reach(status, true);
    if (*reach == CupsReach::kReached || *reach == CupsReach::kNoQueue) {
      *reach = CupsReach::kNoQueue;
      *message = "the server has no default destination";
    } else {
      *message = c.Failed(status);
    }
    return false;
  }
  *name = found;
  return true;
}

CupsQueueState LinuxCups::QueryQueue(const std::string& queue) {
  CupsQueueState state;
  if (!Load(&state.message)) {
    state.reach = CupsReach::kNoLibrary;
    return state;
  }
  Connection c(*lib_, requestLimitMs_);
  if (c.http() == nullptr) {
    state.reach = c.GivenUp() ? CupsReach::kTimedOut : CupsReach::kNoServer;
    state.message = c.NoServer();
    return state;
  }
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons",
                                        "printer-is-accepting-jobs", "printer-state-message"};
  const std::string uri = QueueUri(queue);
  ipp_t* request = lib_->newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                  lib_->user());
  lib_->addStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                   static_cast<int>(sizeof kWanted / sizeof kWanted[0]), nullptr, kWanted);
  ipp_t* response = lib_->doRequest(c.http(), request, "/");  // frees the request
  const ipp_status_t status = lib_->lastError();
  state.reach = c.Reach(status, response != nullptr);
  if (state.reach != CupsReach::kReached) {
    state.message = c.Failed(status);
    if (state.reach == CupsReach::kNoQueue) {
      state.message = "the CUPS server at " + c.server() + " has no such queue: " + state.message;
    }
    if (response != nullptr) lib_->deleteIpp(response);
    return state;
  }
  if (ipp_attribute_t* a = lib_->findAttribute(response, "printer-state", IPP_TAG_ENUM)) {
    state.printerState = lib_->getInteger(a, 0);
  }
  if (ipp_attribute_t* a =
          lib_->findAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    state.accepting = lib_->getBoolean(a, 0) != 0;
  }
  if (ipp_attribute_t* a =
          lib_->findAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
    for (int k = 0; k < lib_->getCount(a); ++k) {
      const char* reason = lib_->getString(a, k, nullptr);
      if (reason != nullptr && std::strcmp(reason, "none") != 0) state.reasons.emplace_back(reason);
    }
  }
  if (ipp_attribute_t* a = lib_->findAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
    const char* text = lib_->getString(a, 0, nullptr);
    if (text != nullptr) state.message = text;
  }
  lib_->deleteIpp(response);
  return state;
}

CupsSubmitted LinuxCups::SubmitJob(const std::string& queue, const std::string& format,
                                   const std::string& title, std::string_view document) {
  CupsSubmitted done;
  if (!Load(&done.message)) {
    done.outcome = CupsOutcome::kNoLibrary;
    return done;
  }
  Connection c(*lib_, requestLimitMs_);
  if (c.http() == nullptr) {
    done.outcome = c.GivenUp() ? CupsOutcome::kTimedOut : CupsOutcome::kNoServer;
    done.message = c.NoServer();
    return done;
  }
  const std::string uri = QueueUri(queue);
  const std::string resource = uri.substr(std::strlen("ipp://localhost"));
  // Print-Job: the job and its document in one request, so that the server
  // has either the whole job or nothing of it.
  ipp_t* request = lib_->newRequest(IPP_OP_PRINT_JOB);
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                  lib_->user());
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                  format.c_str());
  // The length of the request's body: the request's attributes and the
  // document after them.
  http_status_t sent = lib_->sendRequest(c.http(), request, resource.c_str(),
                                         lib_->length(request) + document.size());
  if (sent == HTTP_STATUS_CONTINUE && !document.empty()) {
    sent = lib_->writeRequestData(c.http(), document.data(), document.size());
  }
  ipp_t* response = nullptr;
  if (sent == HTTP_STATUS_CONTINUE) response = lib_->getResponse(c.http(), resource.c_str());
  lib_->deleteIpp(request);
  const ipp_status_t status = lib_->lastError();
  const CupsReach reach = c.Reach(status, response != nullptr);
  if (reach == CupsReach::kReached) {
    if (ipp_attribute_t* a = lib_->findAttribute(response, "job-id", IPP_TAG_INTEGER)) {
      done.jobId = lib_->getInteger(a, 0);
    }
  } else {
    done.message = c.Failed(status);
    switch (reach) {
      case CupsReach::kTimedOut: done.outcome = CupsOutcome::kTimedOut; break;
      case CupsReach::kNoServer: done.outcome = CupsOutcome::kNoServer; break;
      case CupsReach::kNoQueue: done.outcome = CupsOutcome::kNoQueue; break;
      default:
        done.outcome = status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS ? CupsOutcome::kNotAccepting
                                                                     : CupsOutcome::kRefused;
    }
  }
  if (response != nullptr) lib_->deleteIpp(response);
  return done;
}

}  // namespace tavelo::host
