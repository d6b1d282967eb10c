/*
 * Talks to a CUPS server through libcups, which is loaded at run time, so a missing library is a
 * problem to report and not a failure to start. Each query or job takes the same path: Load fills
 * the table of functions or tells why it cannot, a Connection is opened for that one call, the
 * request goes out, and the status libcups keeps as its last error becomes a reach or an outcome.
 * The table and the load problem stay in the object between calls, while connections do not.
 */
#include "platform/linux_cups.h"

#include <cups/cups.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/terminal.h"

namespace tavelo::platform {

// The name with its ABI number, as the runtime package installs it; a plain libcups.so usually
// comes only with the development files.
const char kLibCupsName[] = "libcups.so.2";

namespace {

// A connection is given up when the server has not answered it within
// this time; a request waits for an answer as long, looked at every half
// second so that a stop signal ends it soon.
constexpr int kConnectMs = 5000;
constexpr double kLookSeconds = 0.5;
// Counted from the start of the connection, so connecting and sending use up part of it.
constexpr double kRequestSeconds = 60.0;

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The printer's address on the server, every byte that is not plainly safe
// in a URI escaped.
std::string QueueUri(const std::string& queue) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "ipp://localhost/printers/";
  for (char c : queue) {
    // Where char is signed, a byte such as 0xE9 would be negative and index kHex out of its
    // bounds.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      // The high four bits come first: a space (0x20) becomes %20, and a slash (0x2F) becomes %2F,
      // so a queue name cannot add a path segment.
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    }
  }
  return uri;
}

// Never asked for a password: libcups's own prompt would read the
// terminal the monitor keeps in raw mode, and wait there.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

}  // namespace

// The functions of libcups the monitor uses, looked up by name.
struct LinuxCups::Library {
  void* handle = nullptr;
  // decltype takes the exact type from the CUPS header without using the function, so the calls
  // are type-checked and the program needs no link to libcups.
  decltype(&cupsServer) server = nullptr;
  decltype(&ippPort) port = nullptr;
  decltype(&cupsUser) user = nullptr;
  decltype(&cupsEncryption) encryption = nullptr;
  decltype(&cupsSetPasswordCB2) setPasswordCb = nullptr;
  decltype(&httpConnect2) connect = nullptr;
  decltype(&httpClose) close = nullptr;
  decltype(&httpSetTimeout) setTimeout = nullptr;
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

  // The library stays loaded for the rest of the process once it is: it
  // keeps data of its own for each thread, with a destructor in it that
  // runs when the thread ends.

  template <class F>
  bool Find(F* f, const char* name, std::string* missing) {
    *f = reinterpret_cast<F>(dlsym(handle, name));
    // Only the first name not found is kept, for the message in Load.
    if (*f == nullptr && missing->empty()) *missing = name;
    return *f != nullptr;
  }

  // The string must be empty on entry, since it is both the report and the result: the lookups go
  // on after a failure, and success means that nothing was written to it.
  bool FindAll(std::string* missing) {
    Find(&server, "cupsServer", missing);
    Find(&port, "ippPort", missing);
    Find(&user, "cupsUser", missing);
    Find(&encryption, "cupsEncryption", missing);
    Find(&setPasswordCb, "cupsSetPasswordCB2", missing);
    Find(&connect, "httpConnect2", missing);
    Find(&close, "httpClose", missing);
    Find(&setTimeout, "httpSetTimeout", missing);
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
    return missing->empty();
  }

  // Tells of the latest request, so it has to be read before another one is made.
  std::string LastErrorText() {
    const char* text = lastErrorString();
    return text != nullptr ? text : "";
  }
};

namespace {

// One connection to the server for one request, closed when done. A wait
// for the answer gives up after kRequestSeconds, or soon after a stop.
class Connection {
 public:
  explicit Connection(LinuxCups::Library& lib) : lib_(lib), start_(MonotonicSeconds()) {
    const char* server = lib.server();
    server_ = server != nullptr ? server : "";
    // connect may fail without setting errno; clearing it keeps an older error from being told as
    // the reason.
    errno = 0;
    http_ = lib.connect(server, lib.port(), nullptr, AF_UNSPEC, lib.encryption(), 1, kConnectMs,
                        nullptr);
    // Saved at once, before a later call can change errno.
    connectError_ = errno;
    // libcups keeps the pointer to this object for the callback, so the object must stay where it
    // is while the connection is open.
    if (http_ != nullptr) lib.setTimeout(http_, kLookSeconds, &Connection::KeepWaiting, this);
  }
  ~Connection() {
    if (http_ != nullptr) lib_.close(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* http() const { return http_; }
  std::string NoServer() const {
    const std::string why = connectError_ != 0 ? std::strerror(connectError_) : "";
    return "no CUPS server answers at " + server_ + (why.empty() ? "" : " (" + why + ")");
  }

 private:
  // Called by libcups each time kLookSeconds pass without data: 1 waits on, 0 gives the request
  // up. A silent server is thus looked at about 120 times before the 60 seconds are over.
  static int KeepWaiting(http_t*, void* self) {
    const auto* c = static_cast<const Connection*>(self);
    return !StopSignalled() && MonotonicSeconds() - c->start_ < kRequestSeconds ? 1 : 0;
  }

  LinuxCups::Library& lib_;
  double start_;
  std::string server_;
  http_t* http_ = nullptr;
  int connectError_ = 0;
};

// How far a request came, by the IPP status it ended with.
CupsReach ReachOf(ipp_status_t status) {
  // The successful codes of IPP are its lowest, so one comparison also takes in the variants, such
  // as success with some attributes ignored.
  if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return CupsReach::kReached;
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return CupsReach::kNoQueue;
  // libcups also sets this status itself when the exchange with the server breaks down.
  if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return CupsReach::kNoServer;
  return CupsReach::kRefused;
}

}  // namespace

LinuxCups::LinuxCups() = default;
// Defined after Library, because deleting one needs its complete type.
LinuxCups::~LinuxCups() = default;

// The library is tried once for each object, and later calls repeat the first answer. On success
// the problem text is overwritten too, with the empty one, so callers can pass their message field
// directly.
bool LinuxCups::Load(std::string* problem) {
  if (!tried_) {
    tried_ = true;
    auto lib = std::make_unique<Library>();
    // RTLD_NOW resolves the library's symbols here, so a broken installation shows now and not in
    // the middle of a print job; RTLD_LOCAL keeps its names out of the lookups of other libraries.
    lib->handle = dlopen(kLibCupsName, RTLD_NOW | RTLD_LOCAL);
    std::string missing;
    if (lib->handle == nullptr) {
      // dlerror clears its text when read, so it is called just once.
      const char* why = dlerror();
      loadProblem_ = std::string(kLibCupsName) + " cannot be loaded (" +
                     (why != nullptr ? why : "not found") +
                     "); printing through CUPS needs it: install libcups2";
    } else if (!lib->FindAll(&missing)) {
      loadProblem_ =
          std::string(kLibCupsName) + " has no " + missing + " (libcups 2.2 or later is needed)";
    } else {
      lib->setPasswordCb(&NoPassword, nullptr);
      // Reached only with a full table: a non-null lib_ means that each function pointer in it can
      // be called.
      lib_ = std::move(lib);
    }
  }
  *problem = loadProblem_;
  return lib_ != nullptr;
}

// On false, reach and message tell why; on true, name is set and reach is left as the caller had
// it.
bool LinuxCups::DefaultQueue(std::string* name, CupsReach* reach, std::string* message) {
  if (!Load(message)) {
    *reach = CupsReach::kNoLibrary;
    return false;
  }
  Connection c(*lib_);
  if (c.http() == nullptr) {
    *reach = CupsReach::kNoServer;
    *message = c.NoServer();
    return false;
  }
  const char* found = lib_->getDefault(c.http());
  if (found == nullptr || *found == '\0') {
    // A missing name can mean a server without a default or a failed request; the status tells
    // them apart.
    const ipp_status_t status = lib_->lastError();
    *reach = ReachOf(status);
    // Success without a name and "not found" both come to the same answer: the server was reached
    // and has no default.
    if (*reach == CupsReach::kReached || *reach == CupsReach::kNoQueue) {
      *reach = CupsReach::kNoQueue;
      *message = "the server has no default destination";
    } else {
      *message = lib_->LastErrorText();
    }
    return false;
  }
  *name = found;
  return true;
}

// The printer's fields count only when reach is kReached; otherwise they keep their initial values
// and message holds the reason.
CupsQueueState LinuxCups::QueryQueue(const std::string& queue) {
  CupsQueueState state;
  if (!Load(&state.message)) {
    state.reach = CupsReach::kNoLibrary;
    return state;
  }
  Connection c(*lib_);
  if (c.http() == nullptr) {
    state.reach = CupsReach::kNoServer;
    state.message = c.NoServer();
    return state;
  }
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons",
                                        "printer-is-accepting-jobs", "printer-state-message"};
  const std::string uri = QueueUri(queue);
  // ippNewRequest already puts in the charset and the language, which IPP wants first; the
  // target's URI has to follow them.
  ipp_t* request = lib_->newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  lib_->addString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                  lib_->user());
  lib_->addStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                   static_cast<int>(sizeof kWanted / sizeof kWanted[0]), nullptr, kWanted);
  ipp_t* response = lib_->doRequest(c.http(), request, "/");  // frees the request
  // Read before any other request, which would replace it.
  const ipp_status_t status = lib_->lastError();
  state.reach = ReachOf(status);
  // A good status without a response still means that no answer can be read, and the code below
  // needs one.
  if (response == nullptr && state.reach == CupsReach::kReached) state.reach = CupsReach::kNoServer;
  if (state.reach != CupsReach::kReached) {
    state.message = lib_->LastErrorText();
    // A refusal can carry a response as well, which is the caller's to free.
    if (response != nullptr) lib_->deleteIpp(response);
    return state;
  }
  // The lookups ask for a type too: an attribute that is absent or of another type is not found,
  // and the field keeps its initial value.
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
      // IPP sends the keyword "none" when there is nothing to tell, so a printer in order ends
      // with an empty list.
      if (reason != nullptr && std::strcmp(reason, "none") != 0) state.reasons.emplace_back(reason);
    }
  }
  if (ipp_attribute_t* a = lib_->findAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
    const char* text = lib_->getString(a, 0, nullptr);
    if (text != nullptr) state.message = text;
  }
  // The strings read above belong to the response, so it is freed only after their last use.
  lib_->deleteIpp(response);
  return state;
}

// Sends in steps, as the document is not part of the IPP request: the request with the full
// length, the data, then the wait for the answer. On success outcome is left as CupsSubmitted
// starts it.
CupsSubmitted LinuxCups::SubmitJob(const std::string& queue, const std::string& format,
                                   const std::string& title, const std::string& document) {
  CupsSubmitted done;
  if (!Load(&done.message)) {
    done.outcome = CupsOutcome::kNoLibrary;
    return done;
  }
  Connection c(*lib_);
  if (c.http() == nullptr) {
    done.outcome = CupsOutcome::kNoServer;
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
  // HTTP_STATUS_CONTINUE means that the server takes the body; with another status no data is
  // sent.
  if (sent == HTTP_STATUS_CONTINUE && !document.empty()) {
    // The result replaces sent, so a failed write also skips the wait for a response.
    sent = lib_->writeRequestData(c.http(), document.data(), document.size());
  }
  ipp_t* response = nullptr;
  if (sent == HTTP_STATUS_CONTINUE) response = lib_->getResponse(c.http(), resource.c_str());
  // Unlike cupsDoRequest in QueryQueue, cupsSendRequest leaves the request with the caller, so it
  // is freed here whether or not the sending worked.
  lib_->deleteIpp(request);
  const ipp_status_t status = lib_->lastError();
  // A null response under a good status counts as no server, so kReached below implies a response
  // to read.
  const CupsReach reach = response == nullptr && status <= IPP_STATUS_OK_EVENTS_COMPLETE
                              ? CupsReach::kNoServer
                              : ReachOf(status);
  if (reach == CupsReach::kReached) {
    // Without a job-id in the answer the job still counts as submitted, and jobId keeps its
    // initial value.
    if (ipp_attribute_t* a = lib_->findAttribute(response, "job-id", IPP_TAG_INTEGER)) {
      done.jobId = lib_->getInteger(a, 0);
    }
  } else {
    done.message = lib_->LastErrorText();
    switch (reach) {
      case CupsReach::kNoServer: done.outcome = CupsOutcome::kNoServer; break;
      case CupsReach::kNoQueue: done.outcome = CupsOutcome::kNoQueue; break;
      default:
        // ReachOf folds this status into kRefused; it is taken out again here, so that a queue
        // that is closed to new jobs can be told from other refusals.
        done.outcome = status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS ? CupsOutcome::kNotAccepting
                                                                     : CupsOutcome::kRefused;
    }
  }
  // Freed on both paths, since an error status can come with a response too.
  if (response != nullptr) lib_->deleteIpp(response);
  return done;
}

}  // namespace tavelo::platform
