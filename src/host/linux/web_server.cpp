/*
 * Serves the web console over HTTP or HTTPS on a thread of its own, with libmicrohttpd loaded at
 * run time, and reads and makes the token files. Start loads the library, opens the listening
 * socket, builds the Site, starts the daemon and then the thread that runs Loop. The library calls
 * back into OnUri, OnRequest and the stream functions from inside Loop's run calls, so the tables
 * of connections need no lock. A request is answered at once, parked until its ticket settles, or
 * turned into an event stream; Loop resumes what has become ready. Stop sets a flag, raises the
 * server's wake and joins the thread, which shuts the daemon down itself.
 */
#include "host/linux/web_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "web/token.h"

namespace tavelo::host {

// The number is part of the library's binary interface: the function pointers below get their
// types from the microhttpd.h of the build, so header and soname have to agree.
const char kLibMicrohttpdName[] = "libmicrohttpd.so.12";

namespace {

constexpr int kSystemdFirstFd = 3;  // SD_LISTEN_FDS_START
constexpr int kListenBacklog = 64;
// The library's buffer for a stream response, and so the most that OnStreamRead is asked for in
// one call.
constexpr size_t kStreamBlock = size_t{16} * 1024;
constexpr size_t kLongestPemFile = 1 << 20;
// How often at most the server takes the wake of events and answers.
constexpr int64_t kWakeEveryMs = 10;

// strerror may return a buffer that a later call overwrites, so the text is copied at once.
std::string ErrnoText(int e) { return std::strerror(e); }

// Counts from an arbitrary start and does not jump when the system's time is set, so it serves for
// deadlines and not for dates. 12 s and 345,678,901 ns give 12,345. The cast comes before the
// multiplication so that it is done in 64 bits.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The Site's clock is the one Loop reads, which lets Loop subtract its own time from a due time of
// the Site's.
class SystemClock : public web::Clock {
 public:
  int64_t NowMs() override { return MonotonicMs(); }
};

class SystemRandom : public web::RandomSource {
 public:
  void Fill(uint8_t* bytes, size_t count) override { SystemRandomBytes(bytes, count); }
};

// An eventfd as a wake: Raise adds 1 (never blocks: the counter cannot
// come near its limit), Clear reads it back to 0.
class EventFdWake : public web::Wake {
 public:
  // Nonblocking, so that Clear on a wake nobody raised returns at once instead of holding up the
  // server's thread.
  EventFdWake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFdWake() override {
    if (fd_ >= 0) close(fd_);
  }
  // The destructor closes the descriptor; a copy would close it a second time.
  EventFdWake(const EventFdWake&) = delete;
  EventFdWake& operator=(const EventFdWake&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Raise() override {
    // An eventfd takes exactly eight bytes, hence the 64-bit value here and in Clear.
    const uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // One read takes the whole counter: three Raises before a Clear still leave it at 0, and the
  // descriptor stops being readable.
  void Clear() override {
    uint64_t value;
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

// Reads a whole small file (a certificate, a key); nothing with *problem.
std::optional<std::string> ReadSmallFile(const std::string& path, const char* what,
                                         std::string* problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::string(what) + " " + path + " cannot be read (" + ErrnoText(errno) + ")";
    return std::nullopt;
  }
  // An empty file gives an empty string, which is not the same as nothing: nothing means that
  // *problem was set.
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A read broken off by a signal is no error and is tried again, so this test has to come
    // before the general one.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::string(what) + " " + path + " cannot be read (" + ErrnoText(errno) + ")";
      // Closed only after the message is built, because close may change errno.
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so at most one buffer of 8192 bytes beyond the limit is ever held.
    if (bytes.size() > kLongestPemFile) {
      *problem = std::string(what) + " " + path + " is longer than 1 MiB";
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return bytes;
}

// The numeric text of an address ("127.0.0.1", "::1"), "" for another family.
std::string AddressText(const sockaddr* sa) {
  // Starts empty, so a family that is neither IPv4 nor IPv6, such as a Unix socket's client, gives
  // "".
  char text[INET6_ADDRSTRLEN] = "";
  if (sa == nullptr) return "";
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

// getrandom may return fewer bytes than asked, so the loop goes on from what is filled: 32 wanted
// and 20 received leaves a call for 12 at offset 20. With flags 0 it waits until the kernel's
// source is initialised. It returns only with the whole buffer filled; a count of 0 makes no call.
void SystemRandomBytes(uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // No random source at all (a kernel before 3.17): nothing here may
      // go on with guessable tokens.
      std::fprintf(stderr, "tavelo: getrandom: %s\n", ErrnoText(errno).c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> ReadTokenFile(const std::string& path, bool followLinks,
                                         std::string* problem) {
  // O_NONBLOCK: a FIFO at the path must not hold the start up; it is
  // refused below as not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                        (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    *problem =
        "the token file " + path + " cannot be opened (" +
        (errno == ELOOP && !followLinks ? std::string("it is a symbolic link") : ErrnoText(errno)) +
        ")";
    return std::nullopt;
  }
  // The facts come from the open descriptor and not from the path, so the file that is judged is
  // the file that is read, even if the name is replaced in between.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *problem = "the token file " + path + ": " + ErrnoText(errno);
    close(fd);
    return std::nullopt;
  }
  // The mask keeps the permission and set-id bits and drops the file type, which is passed on its
  // own. A mode of 0100600 becomes "regular" and 0600.
  const web::TokenFileFacts facts{S_ISREG(st.st_mode), static_cast<uint32_t>(st.st_mode & 07777),
                                  static_cast<uint32_t>(st.st_uid)};
  std::string refusal = web::TokenFileProblem(path, facts, static_cast<uint32_t>(geteuid()));
  if (!refusal.empty()) {
    *problem = "the token file " + refusal;
    close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[1024];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > 4096) break;  // a token is on the first line; the rest is not looked at
  }
  close(fd);
  std::string why;
  // The reason for a refusal comes back in `why`, which is put behind the path for the caller; the
  // token itself goes into no message.
  std::optional<std::string> token = web::TokenInFile(bytes, &why);
  if (!token) *problem = "the token file " + path + " cannot be used: " + why;
  return token;
}

std::optional<std::string> MakeKeyFile(const std::string& path, std::optional<FileOwner> owner,
                                       std::string* problem) {
  // O_EXCL makes the call fail when anything is at the path, a symbolic link included, so an
  // existing key is never overwritten. On that failure nothing was made, and so nothing is
  // unlinked.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(web::kKeyFileMode));
  if (fd < 0) {
    *problem = "the key file " + path + " cannot be made (" + ErrnoText(errno) + ")";
    return std::nullopt;
  }
  uint8_t random[web::kMadeTokenBytes];
  SystemRandomBytes(random, sizeof random);
  const std::string token = web::TokenOfRandomBytes(random, sizeof random);
  const std::string text = web::KeyFileText(token);
  // The mode given to open is reduced by the umask; fchmod sets it exactly.
  bool ok = fchmod(fd, static_cast<mode_t>(web::kKeyFileMode)) == 0;
  // Keeps the errno of the first step that failed. The steps after it are skipped, but close and
  // unlink still run and could overwrite errno.
  int error = ok ? 0 : errno;
  size_t done = 0;
  // write may take only a part of the text; the next round goes on from `done`.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Handed over only when the mode and the text are in place. Without an owner the file stays with
  // the user who made it.
  if (ok && owner && fchown(fd, owner->user, owner->group) != 0) ok = false, error = errno;
  // The token is returned only after the file's data has been pushed to the disk, so a caller does
  // not start using a key that a crash could lose.
  if (ok && fsync(fd) != 0) ok = false, error = errno;
  // Some file systems report a failed write only at close, so its result counts. close is called
  // in either case; the test of `ok` keeps an earlier error from being replaced.
  if (close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    // A partly written file must not stay: it holds no usable key, and O_EXCL would make the next
    // attempt fail on it.
    unlink(path.c_str());
    *problem = "the key file " + path + " cannot be written (" + ErrnoText(error) + ")";
    return std::nullopt;
  }
  return token;
}

// The functions of libmicrohttpd the server uses, looked up by name.
struct Microhttpd {
  // The member types are taken with decltype from the library's header. That does not evaluate the
  // names, so nothing here links against the library, and a call through a pointer is still
  // checked against the real signature.
  void* handle = nullptr;
  decltype(&MHD_start_daemon) start = nullptr;
  decltype(&MHD_stop_daemon) stop = nullptr;
  decltype(&MHD_quiesce_daemon) quiesce = nullptr;
  decltype(&MHD_run) run = nullptr;
  decltype(&MHD_get_timeout) timeout = nullptr;
  decltype(&MHD_get_daemon_info) daemonInfo = nullptr;
  decltype(&MHD_get_connection_info) connectionInfo = nullptr;
  decltype(&MHD_get_connection_values) values = nullptr;
  decltype(&MHD_lookup_connection_value) lookup = nullptr;
  decltype(&MHD_create_response_from_buffer) fromBuffer = nullptr;
  decltype(&MHD_create_response_from_callback) fromCallback = nullptr;
  decltype(&MHD_add_response_header) addHeader = nullptr;
  decltype(&MHD_queue_response) queue = nullptr;
  decltype(&MHD_destroy_response) destroy = nullptr;
  decltype(&MHD_suspend_connection) suspend = nullptr;
  decltype(&MHD_resume_connection) resume = nullptr;
  decltype(&MHD_is_feature_supported) feature = nullptr;

  // Needs `handle` to be open. Only the first name that is not found is kept, so that Load can
  // name one in its message while the remaining lookups still run.
  template <class F>
  void Find(F* f, const char* name, std::string* missing) {
    *f = reinterpret_cast<F>(dlsym(handle, name));
    if (*f == nullptr && missing->empty()) *missing = name;
  }

  // Loads the library once per process; it stays loaded (its GnuTLS keeps
  // data of its own for the process).
  static Microhttpd* Load(std::string* problem) {
    // The result is remembered either way: after a failure each later call gives the same problem
    // without trying again. The mutex covers callers on different threads.
    static std::mutex mutex;
    static Microhttpd lib;
    static std::string loadProblem;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried) {
      tried = true;
      // RTLD_NOW resolves the library's own symbols here, so a broken installation shows at the
      // start and not in the middle of a request. RTLD_LOCAL keeps its names away from other
      // libraries.
      lib.handle = dlopen(kLibMicrohttpdName, RTLD_NOW | RTLD_LOCAL);
      if (lib.handle == nullptr) {
        const char* why = dlerror();
        loadProblem = std::string(kLibMicrohttpdName) + " cannot be loaded (" +
                      (why != nullptr ? why : "not found") +
                      "); the web console needs it: install libmicrohttpd12";
      } else {
        std::string missing;
        lib.Find(&lib.start, "MHD_start_daemon", &missing);
        lib.Find(&lib.stop, "MHD_stop_daemon", &missing);
        lib.Find(&lib.quiesce, "MHD_quiesce_daemon", &missing);
        lib.Find(&lib.run, "MHD_run", &missing);
        lib.Find(&lib.timeout, "MHD_get_timeout", &missing);
        lib.Find(&lib.daemonInfo, "MHD_get_daemon_info", &missing);
        lib.Find(&lib.connectionInfo, "MHD_get_connection_info", &missing);
        lib.Find(&lib.values, "MHD_get_connection_values", &missing);
        lib.Find(&lib.lookup, "MHD_lookup_connection_value", &missing);
        lib.Find(&lib.fromBuffer, "MHD_create_response_from_buffer", &missing);
        lib.Find(&lib.fromCallback, "MHD_create_response_from_callback", &missing);
        lib.Find(&lib.addHeader, "MHD_add_response_header", &missing);
        lib.Find(&lib.queue, "MHD_queue_response", &missing);
        lib.Find(&lib.destroy, "MHD_destroy_response", &missing);
        lib.Find(&lib.suspend, "MHD_suspend_connection", &missing);
        lib.Find(&lib.resume, "MHD_resume_connection", &missing);
        lib.Find(&lib.feature, "MHD_is_feature_supported", &missing);
        // The missing names are looked at first because the test for epoll calls through
        // lib.feature, which is null when its own lookup failed.
        if (!missing.empty()) {
          loadProblem = std::string(kLibMicrohttpdName) + " has no " + missing +
                        " (libmicrohttpd 0.9.71 or later is needed)";
        } else if (lib.feature(MHD_FEATURE_EPOLL) != MHD_YES) {
          loadProblem = std::string(kLibMicrohttpdName) + " was built without epoll";
        }
      }
    }
    if (!loadProblem.empty()) {
      *problem = loadProblem;
      return nullptr;
    }
    return &lib;
  }
};

// One request on a connection, from its first line to its end.
struct Exchange {
  web::HttpRequest request;
  // Set at the library's first call for a request, which brings the headers alone; the later calls
  // bring the body and then its end.
  bool headersTaken = false;
  bool tooLarge = false;
  // OnRequest sets it when it parks the request and clears it when it queues the answer;
  // OnCompleted abandons a ticket that is still set.
  uint64_t ticket = 0;                     // waits for the monitor when not 0
  std::optional<web::HttpResponse> ready;  // the answer, once settled
};

// An event stream's response: its stream in the Site, and its connection.
struct StreamContext {
  // Made in OnRequest and owned by the library's response from then on; OnStreamFree deletes it
  // when the response goes.
  LinuxWebServer::Impl* server;
  MHD_Connection* connection;
  uint64_t stream;
};

struct LinuxWebServer::Impl {
  // Held by reference, so the console has to outlive the server.
  web::WebConsole& console;
  WebServerOptions options;
  Microhttpd* lib = nullptr;
  // Clock and random source stand before `site`: members are destroyed in reverse order, so both
  // still exist while the Site is taken down.
  SystemClock clock;
  SystemRandom random;
  std::unique_ptr<web::Site> site;
  // Two wakes for two directions: the descriptor of monitorWake is given out by
  // MonitorWakeDescriptor, and serverWake ends the poll in Loop.
  EventFdWake monitorWake;
  EventFdWake serverWake;
  int listenFd = -1;
  std::string unixPath;  // removed at the stop, when still this socket
  dev_t unixDev = 0;
  ino_t unixIno = 0;
  int port = 0;
  std::string url;
  // The certificate and the key go to the library as pointers into these strings, so they are held
  // here and not in locals of StartDaemon.
  std::string cert;
  std::string key;
  MHD_Daemon* daemon = nullptr;
  std::thread thread;
  // Written by the thread that calls Stop and read by the server's thread, hence atomic. `stopped`
  // below belongs to Stop's caller alone.
  std::atomic<bool> stopping{false};
  bool stopped = false;
  // The last line the library logged, kept so that StartDaemon can say why the daemon did not
  // start.
  std::string lastLibraryError;

  // Connections parked until the monitor answers, or until their stream has
  // something to send. Touched on the server's thread only.
  std::set<MHD_Connection*> waiting;  // Exchange in their context
  // Leads from a parked connection to its request, which the library otherwise hands out only in
  // its callbacks.
  std::map<MHD_Connection*, Exchange*> exchanges;
  std::map<MHD_Connection*, StreamContext*> parkedStreams;

  Impl(web::WebConsole& c, const WebServerOptions& o) : console(c), options(o) {}

  bool Listen(std::string* problem);
  bool ListenTcp(std::string* problem);
  bool ListenUnix(std::string* problem);
  bool ListenSystemd(std::string* problem);
  bool StartDaemon(std::string* problem);
  void Loop();
  void Park(MHD_Connection* c);
  void SettleWaiting();
  void WakeStreams();
  void Shutdown();
  MHD_Result Queue(MHD_Connection* c, const web::HttpResponse& r);

  // The library takes plain C functions, so each callback is static and gets its Impl, or its
  // StreamContext, back through `cls`.
  static void* OnUri(void* cls, const char* uri, MHD_Connection* c);
  static MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* upload, size_t* uploadSize,
                              void** context);
  static void OnCompleted(void* cls, MHD_Connection* c, void** context,
                          MHD_RequestTerminationCode why);
  static ssize_t OnStreamRead(void* cls, uint64_t pos, char* buf, size_t max);
  static void OnStreamFree(void* cls);
  static void OnLog(void* cls, const char* format, va_list ap);
};

// Whichever kind is chosen, success leaves listenFd, options.site.own and url set, and the port
// too for an internet address. Start therefore calls this before it builds the Site from
// options.site.
bool LinuxWebServer::Impl::Listen(std::string* problem) {
  switch (options.address.kind) {
    case web::ListenAddress::Kind::kTcp: return ListenTcp(problem);
    case web::ListenAddress::Kind::kUnix: return ListenUnix(problem);
    case web::ListenAddress::Kind::kSystemd: return ListenSystemd(problem);
  }
  return false;
}

bool LinuxWebServer::Impl::ListenTcp(std::string* problem) {
  const web::ListenAddress& a = options.address;
  const bool tls = !options.certFile.empty();
  // Plain HTTP is allowed on loopback addresses only; any other address needs a certificate, and
  // is refused before a socket is made.
  if (!a.Loopback() && !tls) {
    *problem = web::NotLoopbackProblem(a.UrlHost() + ":" + std::to_string(a.port));
    return false;
  }
  sockaddr_storage ss{};
  socklen_t length;
  if (a.ipv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(static_cast<uint16_t>(a.port));
    // The address bytes are copied as they are, in network order; only the port has to be
    // converted.
    std::memcpy(&s6->sin6_addr, a.bytes.data(), 16);
    length = sizeof *s6;
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(static_cast<uint16_t>(a.port));
    std::memcpy(&s4->sin_addr, a.bytes.data(), 4);
    length = sizeof *s4;
  }
  const std::string shown = a.UrlHost() + ":" + std::to_string(a.port);
  // Nonblocking because the event loop accepts from it: a client that gives up between the
  // readiness and the accept must not block the thread.
  listenFd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    *problem = "the web console cannot make a socket for " + shown + " (" + ErrnoText(errno) + ")";
    return false;
  }
  const int one = 1;
  // Lets a restarted monitor bind while connections of the last run are still in TIME_WAIT.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An IPv6 address then takes IPv6 clients only, whatever the system's default. Otherwise "[::]"
  // could take IPv4 clients as well.
  if (a.ipv6) setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&ss), length) != 0 ||
      listen(listenFd, kListenBacklog) != 0) {
    *problem = "the web console cannot listen on " + shown + " (" + ErrnoText(errno) + ")";
    // The socket stays in listenFd; Start's `fail` closes it.
    return false;
  }
  // Asks for the port actually bound. For a configured port 0 the kernel picks a free one, and the
  // Site's own addresses and the URL have to carry that number and not 0.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  port = ntohs(a.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  options.site.own = web::OwnAddressesOf(a.UrlHost(), port, a.Loopback(), tls, options.origin);
  const bool wildcard = a.UrlHost() == "0.0.0.0" || a.UrlHost() == "[::]";
  url = wildcard
            ? options.origin
            : std::string(tls ? "https://" : "http://") + a.UrlHost() + ":" + std::to_string(port);
  if (!url.empty()) url += "/";
  return true;
}

bool LinuxWebServer::Impl::ListenUnix(std::string* problem) {
  const std::string& path = options.address.path;
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  // The path has to be shorter than sun_path. The zeroed structure supplies the closing NUL, which
  // the +1 in the length counts.
  std::memcpy(sun.sun_path, path.data(), path.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

  // A socket file left by a monitor that ended without removing it is
  // removed; anything else at the path is left alone and refused.
  struct stat st {};
  // lstat, so that a symbolic link at the path is seen as a link and refused, not taken for the
  // socket it may lead to.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *problem = "the web console's socket " + path +
                 " cannot be made: a file that is not a "
                 "socket stands there";
      return false;
    }
    // A socket file outlives the process that made it, so its presence proves nothing. A connect
    // succeeds only while some process listens behind it; when it fails, the file counts as left
    // over and is removed, since bind refuses a path that exists.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&sun), length) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      *problem = "the web console's socket " + path + " is in use by another server";
      return false;
    }
    unlink(path.c_str());
  }
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    *problem = "the web console cannot make a socket (" + ErrnoText(errno) + ")";
    return false;
  }
  // The socket is made reachable by its owner alone, then opened to the
  // group: no moment in which others may connect, whatever the umask.
  fchmod(listenFd, 0600);
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&sun), length) != 0) {
    *problem = "the web console cannot make its socket " + path + " (" + ErrnoText(errno) + ")";
    return false;
  }
  // Set only after bind has made the file, so a failure before this point does not lead `fail` to
  // remove a path that is not ours.
  unixPath = path;
  if (lstat(path.c_str(), &st) == 0) {
    // Device and inode identify this very socket; Shutdown compares them so that it does not
    // remove one that another server has since put at the path.
    unixDev = st.st_dev;
    unixIno = st.st_ino;
  }
  // Between bind and listen no client can connect yet, so the group's access is in place before
  // the first one arrives.
  if (chmod(path.c_str(), 0660) != 0 || listen(listenFd, kListenBacklog) != 0) {
    *problem = "the web console cannot listen on " + path + " (" + ErrnoText(errno) + ")";
    return false;
  }
  // A Unix socket has no host or port of its own, so only the configured origin can give a URL.
  options.site.own = web::OwnAddressesOf("", 0, true, !options.certFile.empty(), options.origin);
  url = options.origin.empty() ? "" : options.origin + "/";
  return true;
}

bool LinuxWebServer::Impl::ListenSystemd(std::string* problem) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  // LISTEN_PID has to name this process: the variables are inherited by child processes, for which
  // the descriptors were not meant. Only the first descriptor passed is used.
  if (pid == nullptr || fds == nullptr || std::atoll(pid) != static_cast<long long>(getpid()) ||
      std::atoi(fds) < 1) {
    *problem =
        "TAVELO_WEB=systemd, but systemd passed no socket (LISTEN_FDS): start the monitor "
        "through its socket unit";
    return false;
  }
  const int fd = kSystemdFirstFd;
  int listening = 0;
  int type = 0;
  socklen_t size = sizeof listening;
  socklen_t typeSize = sizeof type;
  // SO_ACCEPTCONN is 0 for a socket on which listen was not called, and the type excludes a
  // datagram socket. Both are checked before listenFd is set.
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0 ||
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM) {
    *problem = "the socket systemd passed is not a listening stream socket";
    return false;
  }
  // Flags that a socket made here gets at its creation have to be added to one passed in: closed
  // on exec, and nonblocking for the event loop.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  listenFd = fd;
  // The address was chosen in the socket unit, not in the options, so the family, the port and
  // whether it is loopback are learned from the socket.
  sockaddr_storage ss{};
  socklen_t length = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length);
  const bool tls = !options.certFile.empty();
  if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6) {
    const std::string host = AddressText(reinterpret_cast<sockaddr*>(&ss));
    const bool v6 = ss.ss_family == AF_INET6;
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    std::array<uint8_t, 16> bytes{};
    std::array<uint8_t, 4> v4{};
    const bool loopback = v6 ? (web::ParseIpv6(host, &bytes) && web::IsLoopbackIpv6(bytes))
                             : (web::ParseIpv4(host, &v4) && web::IsLoopbackIpv4(v4));
    const std::string urlHost = v6 ? "[" + host + "]" : host;
    // The same rule as for an address of our own: no plain HTTP beyond loopback, even when systemd
    // chose the address.
    if (!loopback && !tls) {
      listenFd = -1;  // systemd's, not ours to close
      *problem = web::NotLoopbackProblem("systemd (" + urlHost + ":" + std::to_string(port) + ")");
      return false;
    }
    options.site.own = web::OwnAddressesOf(urlHost, port, loopback, tls, options.origin);
    url = std::string(tls ? "https://" : "http://") + urlHost + ":" + std::to_string(port) + "/";
  } else {
    // Any other family is treated like the Unix socket of ListenUnix: counted as local, with a URL
    // only from the origin.
    options.site.own = web::OwnAddressesOf("", 0, true, tls, options.origin);
    url = options.origin.empty() ? "" : options.origin + "/";
  }
  return true;
}

bool LinuxWebServer::Impl::StartDaemon(std::string* problem) {
  // Epoll without a flag for an internal thread: the library does its work only inside the run
  // calls that Loop makes. Suspending has to be allowed here for Park and OnStreamRead to work.
  unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  std::vector<MHD_OptionItem> items;
  // Stands first because options are taken in order: what the library reports about a later one
  // then already reaches OnLog.
  items.push_back({MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::OnLog), this});
  if (!options.certFile.empty()) {
    if (lib->feature(MHD_FEATURE_SSL) != MHD_YES) {
      *problem = std::string(kLibMicrohttpdName) + " was built without TLS";
      return false;
    }
    std::optional<std::string> c = ReadSmallFile(options.certFile, "the certificate", problem);
    // ReadSmallFile has already set *problem.
    if (!c) return false;
    std::optional<std::string> k = ReadSmallFile(options.keyFile, "the key", problem);
    if (!k) return false;
    cert = std::move(*c);
    key = std::move(*k);
    flags |= MHD_USE_TLS;
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key.c_str())});
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert.c_str())});
  }
  // The library uses this socket instead of opening its own, which is why the port passed to start
  // below is 0.
  items.push_back({MHD_OPTION_LISTEN_SOCKET, listenFd, nullptr});
  items.push_back(
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.connectionLimit), nullptr});
  items.push_back({MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                   static_cast<intptr_t>(options.connectionMemory), nullptr});
  items.push_back(
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.timeoutSeconds), nullptr});
  // What OnUri returns becomes the request's context, so OnRequest and OnCompleted find their
  // Exchange there.
  items.push_back({MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::OnUri), this});
  items.push_back(
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::OnCompleted), this});
  items.push_back({MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr});
  // Ends the array. The argument list of start needs an end of its own, which follows
  // items.data().
  items.push_back({MHD_OPTION_END, 0, nullptr});
  // Cleared so that only a line logged during this start can appear in the message.
  lastLibraryError.clear();
  daemon = lib->start(flags, 0, nullptr, nullptr, &Impl::OnRequest, this, MHD_OPTION_ARRAY,
                      items.data(), MHD_OPTION_END);
  if (daemon == nullptr) {
    *problem = "the web console's server does not start" +
               (lastLibraryError.empty() ? std::string() : " (" + lastLibraryError + ")");
    return false;
  }
  return true;
}

void LinuxWebServer::Impl::OnLog(void* cls, const char* format, va_list ap) {
  auto* self = static_cast<Impl*>(cls);
  char text[512];
  // Cuts a longer message to 511 characters; the line ends are then removed because the text is
  // put in parentheses by StartDaemon.
  std::vsnprintf(text, sizeof text, format, ap);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  self->lastLibraryError = line;
}

// Runs when the request line is read, before OnRequest. The target is split at its first '?':
// "/a?b=1" gives the path "/a" and the query "b=1", and without one the whole is the path. Both
// parts are copied because the library's text need not last beyond the call.
void* LinuxWebServer::Impl::OnUri(void* cls, const char* uri, MHD_Connection* c) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = new Exchange;
  const std::string_view target(uri);
  const size_t question = target.find('?');
  ex->request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos)
    ex->request.query = std::string(target.substr(question + 1));
  const MHD_ConnectionInfo* info = self->lib->connectionInfo(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr) ex->request.peer = AddressText(info->client_addr);
  // The raw pointer has two holders, this table and the library's context; OnCompleted removes
  // both and deletes it.
  self->exchanges[c] = ex;
  return ex;
}

// The library copies the body, so `r` may be a local that ends with the caller. A result of MHD_NO
// goes back to the library, which then closes the connection.
MHD_Result LinuxWebServer::Impl::Queue(MHD_Connection* c, const web::HttpResponse& r) {
  MHD_Response* response =
      lib->fromBuffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  for (const web::Header& h : r.headers)
    lib->addHeader(response, h.first.c_str(), h.second.c_str());
  const MHD_Result result = lib->queue(c, static_cast<unsigned>(r.status), response);
  // Drops our reference only; a queued response is held by the connection until it is sent.
  lib->destroy(response);
  return result;
}

// A suspended connection gets no more callbacks and no timeout until it is resumed, so each entry
// in `waiting` needs someone to resume it: SettleWaiting, or Shutdown at the end.
void LinuxWebServer::Impl::Park(MHD_Connection* c) {
  lib->suspend(c);
  waiting.insert(c);
}

// Called several times for one request: once with the headers, once or more for each part of a
// body, and once with no data at the end. A parked request is called again after it is resumed.
// The Exchange carries the state from call to call.
MHD_Result LinuxWebServer::Impl::OnRequest(void* cls, MHD_Connection* c, const char*,
                                           const char* method, const char*, const char* upload,
                                           size_t* uploadSize, void** context) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*context);
  if (ex == nullptr) return MHD_NO;
  if (!ex->headersTaken) {
    ex->headersTaken = true;
    ex->request.method = method;
    // Each header is appended as it comes, so a name sent twice stays in the list twice.
    self->lib->values(
        c, MHD_HEADER_KIND,
        [](void* to, MHD_ValueKind, const char* name, const char* value) -> MHD_Result {
          static_cast<Exchange*>(to)->request.headers.emplace_back(name,
                                                                   value != nullptr ? value : "");
          return MHD_YES;
        },
        ex);
    // A body announced longer than the rules take is refused before it
    // is read; the rest of it is then thrown away with the connection.
    const char* announced = self->lib->lookup(c, MHD_HEADER_KIND, "Content-Length");
    // Only an early exit: a body sent in chunks has no Content-Length, and text that is no number
    // reads as 0. The count of the bytes that really arrive, below, holds the limit in those
    // cases.
    if (announced != nullptr && std::strtoull(announced, nullptr, 10) > self->site->MostBody()) {
      return self->Queue(c, self->site->TooLarge());
    }
    // No answer queued yet: the library goes on to the body, or straight to the last call when
    // there is none.
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // Compared before appending, so the stored body never passes the limit: with a limit of 1000,
    // 900 held and 200 arriving, the 200 are dropped.
    if (ex->request.body.size() + *uploadSize > self->site->MostBody()) {
      // Only noted, because the library takes no answer in the middle of an upload; the refusal is
      // queued once the body has ended. Setting *uploadSize to 0 tells it that the piece was used
      // up.
      ex->tooLarge = true;
    } else {
      ex->request.body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  if (ex->tooLarge) return self->Queue(c, self->site->TooLarge());
  if (ex->ticket != 0) {
    // Resumed: the answer came, the deadline passed, or the server stops.
    if (ex->ready) {
      // Moved out and the ticket cleared before queueing, so that OnCompleted does not abandon a
      // ticket that was already settled.
      const web::HttpResponse r = std::move(*ex->ready);
      ex->ready.reset();
      ex->ticket = 0;
      return self->Queue(c, r);
    }
    // Called without an answer: the request goes back to waiting and is not begun a second time.
    self->Park(c);
    return MHD_YES;
  }

  // Reached once the whole body is there. A request that has to wait gets a ticket and takes the
  // branch above from then on.
  web::Site::Reply reply = self->site->Begin(ex->request);
  switch (reply.kind) {
    case web::Site::Reply::Kind::kRespond: return self->Queue(c, reply.response);
    case web::Site::Reply::Kind::kWait:
      ex->ticket = reply.id;
      self->Park(c);
      return MHD_YES;
    case web::Site::Reply::Kind::kStream: {
      auto* stream = new StreamContext{self, c, reply.id};
      // The length is unknown, so the response lasts until OnStreamRead reports the end. From here
      // the response owns the context.
      MHD_Response* response = self->lib->fromCallback(
          MHD_SIZE_UNKNOWN, kStreamBlock, &Impl::OnStreamRead, stream, &Impl::OnStreamFree);
      if (response == nullptr) {
        // Without a response OnStreamFree will not run, so the stream is closed and the context
        // deleted by hand.
        self->site->CloseStream(reply.id);
        delete stream;
        return MHD_NO;
      }
      for (const web::Header& h : reply.response.headers) {
        self->lib->addHeader(response, h.first.c_str(), h.second.c_str());
      }
      const MHD_Result result = self->lib->queue(c, 200, response);
      // If queueing failed, this was the last reference, and the library calls OnStreamFree, which
      // closes the stream.
      self->lib->destroy(response);
      return result;
    }
  }
  return MHD_NO;
}

// Runs at the end of each request, whether it was answered or the client went away. The Site is
// told to drop a ticket still open, and the connection leaves both tables before its pointer
// becomes invalid.
void LinuxWebServer::Impl::OnCompleted(void* cls, MHD_Connection* c, void** context,
                                       MHD_RequestTerminationCode) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*context);
  if (ex == nullptr) return;
  if (ex->ticket != 0) self->site->Abandon(ex->ticket);
  self->waiting.erase(c);
  self->exchanges.erase(c);
  delete ex;
  *context = nullptr;
}

ssize_t LinuxWebServer::Impl::OnStreamRead(void* cls, uint64_t, char* buf, size_t max) {
  auto* stream = static_cast<StreamContext*>(cls);
  Impl* self = stream->server;
  const web::Site::StreamRead r = self->site->Read(stream->stream, buf, max);
  switch (r.kind) {
    case web::Site::StreamRead::Kind::kBytes: return static_cast<ssize_t>(r.bytes);
    case web::Site::StreamRead::Kind::kWait:
      // Returning 0 alone would make the library ask again at once and spin. Suspended, the stream
      // is left in peace until WakeStreams finds something to send.
      self->lib->suspend(stream->connection);
      self->parkedStreams[stream->connection] = stream;
      return 0;
    case web::Site::StreamRead::Kind::kEnd: break;
  }
  return MHD_CONTENT_READER_END_OF_STREAM;
}

// The library calls this when the response is destroyed, however the stream ended, so the Site's
// stream and the parked entry are given up here.
void LinuxWebServer::Impl::OnStreamFree(void* cls) {
  auto* stream = static_cast<StreamContext*>(cls);
  stream->server->site->CloseStream(stream->stream);
  stream->server->parkedStreams.erase(stream->connection);
  delete stream;
}

void LinuxWebServer::Impl::SettleWaiting() {
  // Collected first and resumed after: erasing from `waiting` inside the loop over it would
  // invalidate the iterator.
  std::vector<MHD_Connection*> resume;
  for (MHD_Connection* c : waiting) {
    Exchange* ex = exchanges.count(c) != 0 ? exchanges[c] : nullptr;
    if (ex == nullptr || ex->ticket == 0) continue;
    // The answer is stored before the connection is resumed, because OnRequest looks for it in
    // `ready` when it is called again.
    if (std::optional<web::HttpResponse> r = site->Settle(ex->ticket)) {
      ex->ready = std::move(r);
      resume.push_back(c);
    }
  }
  for (MHD_Connection* c : resume) {
    waiting.erase(c);
    lib->resume(c);
  }
}

void LinuxWebServer::Impl::WakeStreams() {
  // Two passes for the same reason as in SettleWaiting. Resuming makes the library call
  // OnStreamRead again, which may park the stream anew.
  std::vector<MHD_Connection*> resume;
  for (const auto& [c, stream] : parkedStreams) {
    if (site->StreamReady(stream->stream)) resume.push_back(c);
  }
  for (MHD_Connection* c : resume) {
    parkedStreams.erase(c);
    lib->resume(c);
  }
}

void LinuxWebServer::Impl::Loop() {
  // The library's epoll descriptor becomes readable when one of its sockets has something to do,
  // so one entry in the poll stands for all connections. If there is none, -1 makes poll pass over
  // that entry.
  const MHD_DaemonInfo* info = lib->daemonInfo(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  const int epollFd = info != nullptr ? info->epoll_fd : -1;
  int64_t rearmAtMs = -1;  // a wake taken: the next is looked for from then on
  for (;;) {
    // What the monitor published since the last look is made JSON here, on
    // this thread, and not on the monitor's.
    console.Settle();
    lib->run(daemon);
    // Looked at before each sleep. Stop sets the flag before it raises the wake, so a stop that
    // comes just after this test still ends the poll.
    if (stopping.load()) break;
    // The two calls below only take connections out, so a smaller sum means that something was
    // resumed.
    const size_t before = waiting.size() + parkedStreams.size();
    SettleWaiting();
    WakeStreams();
    const bool resumed = waiting.size() + parkedStreams.size() != before;
    // A resumed connection is picked up only by a run, so without this one the answer would lie
    // until the next event.
    if (resumed) lib->run(daemon);

    int timeoutMs = -1;
    MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
    if (lib->timeout(daemon, &mhdTimeout) == MHD_YES) {
      // The cap keeps the value within an int; waking early costs only one more round.
      timeoutMs = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(mhdTimeout, 60'000));
    }
    if (std::optional<int64_t> due = site->NextDueMs()) {
      // The extra millisecond lets the deadline pass before the look: due at 5000 and now 4990
      // gives 11. One already past gives 0, so that poll does not read a negative number as
      // "forever".
      const int64_t wait = std::max<int64_t>(0, *due - MonotonicMs() + 1);
      if (timeoutMs < 0 || wait < timeoutMs)
        timeoutMs = static_cast<int>(std::min<int64_t>(wait, 60'000));
    }
    // Resumed connections may have more to do at once, so this round does not sleep.
    if (resumed) timeoutMs = 0;
    // A wake is taken at most once in kWakeEveryMs: until then the wake
    // stays raised, so that a burst of events (a catch-up's thousands of
    // reports) costs the monitor no system call and no switch to this
    // thread per event; what came meanwhile goes out at the next look.
    const int64_t now = MonotonicMs();
    // A wake taken at 2000 is due again at 2010. An event at 2003 waits until then; at 2010 the
    // console is told that the wake was taken, and `continue` looks at everything again before any
    // sleep, so that what came in between is not missed.
    if (rearmAtMs >= 0) {
      if (now >= rearmAtMs) {
        rearmAtMs = -1;
        console.ServerWoken();
        continue;
      }
      const int wait = static_cast<int>(rearmAtMs - now);
      if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
    }
    pollfd fds[2] = {{epollFd, POLLIN, 0}, {serverWake.fd(), POLLIN, 0}};
    // Until the time to rearm only the library's descriptor is watched; the timeout set above ends
    // the pause. An interrupted poll returns -1 and simply leads to another round.
    const int n = poll(fds, rearmAtMs >= 0 ? 1 : 2, timeoutMs);
    // fds[1] was filled in by poll only when no rearming was pending, hence the test of rearmAtMs
    // before it.
    if (n > 0 && rearmAtMs < 0 && (fds[1].revents & POLLIN) != 0) {
      serverWake.Clear();
      rearmAtMs = MonotonicMs() + kWakeEveryMs;
    }
  }
  Shutdown();
}

// Runs on the server's thread as Loop's last step, so the tables are still touched by one thread
// only.
void LinuxWebServer::Impl::Shutdown() {
  // Every parked connection is resumed before the daemon stops: the
  // streams end, the requests that wait are told the server stops.
  site->EndStreams();
  for (MHD_Connection* c : waiting) {
    Exchange* ex = exchanges.count(c) != 0 ? exchanges[c] : nullptr;
    if (ex != nullptr && ex->ticket != 0) {
      site->Abandon(ex->ticket);
      web::HttpResponse r;
      // Built by hand, since the ticket has just been abandoned and the Site will give no answer
      // for it.
      r.status = 503;
      r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
      r.headers.emplace_back("Content-Security-Policy", web::kContentSecurityPolicy);
      r.headers.emplace_back("X-Content-Type-Options", "nosniff");
      r.body = "{\"error\":\"the monitor is stopping\"}";
      ex->ready = std::move(r);
    }
    // OnRequest will be called again and find `ready`; the run below gives it that chance.
    lib->resume(c);
  }
  waiting.clear();
  // EndStreams came first, so that the read after this finds the end and does not park the stream
  // again.
  for (const auto& [c, stream] : parkedStreams) lib->resume(c);
  parkedStreams.clear();
  // Lets the resumed connections queue and send their last answers before the daemon is torn down.
  lib->run(daemon);
  // Takes the listening socket away from the daemon, so no new client is accepted. It has to come
  // before stop, after which the daemon no longer exists.
  const MHD_socket quiesced = lib->quiesce(daemon);
  lib->stop(daemon);
  daemon = nullptr;
  // A listening socket libmicrohttpd gave back is closed here; one it kept
  // it closed itself.
  if (quiesced != MHD_INVALID_SOCKET && quiesced >= 0) close(quiesced);
  listenFd = -1;
  if (!unixPath.empty()) {
    // Device and inode must still be those noted after bind; a socket another server has made at
    // the same path stays.
    struct stat st {};
    if (lstat(unixPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == unixDev &&
        st.st_ino == unixIno) {
      unlink(unixPath.c_str());
    }
  }
}

LinuxWebServer::LinuxWebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LinuxWebServer::~LinuxWebServer() { Stop(); }

// Each step needs the one before it, and the thread comes last, when nothing can fail any more but
// making the thread itself. On failure the result is null and *problem says why.
std::unique_ptr<LinuxWebServer> LinuxWebServer::Start(web::WebConsole& console,
                                                      const WebServerOptions& options,
                                                      std::string* problem) {
  auto impl = std::make_unique<Impl>(console, options);
  impl->lib = Microhttpd::Load(problem);
  if (impl->lib == nullptr) return nullptr;
  if (!impl->monitorWake.ok() || !impl->serverWake.ok()) {
    *problem = "the web console cannot make its eventfd (" + ErrnoText(errno) + ")";
    return nullptr;
  }
  // Undoes what Listen did. A socket from systemd is not closed, since the socket unit owns it.
  auto fail = [&impl]() -> std::unique_ptr<LinuxWebServer> {
    if (impl->listenFd >= 0 && impl->options.address.kind != web::ListenAddress::Kind::kSystemd) {
      close(impl->listenFd);
    }
    if (!impl->unixPath.empty()) unlink(impl->unixPath.c_str());
    return nullptr;
  };
  if (!impl->Listen(problem)) return fail();
  impl->options.site.token = options.token;
  // Needs the own addresses that Listen filled in, and has to exist before the daemon can call
  // OnRequest.
  impl->site = std::make_unique<web::Site>(console, impl->options.site, impl->clock, impl->random);
  if (!impl->StartDaemon(problem)) return fail();
  // The console gets pointers into Impl, so Stop has to take them back before Impl is destroyed.
  console.AttachWakes(&impl->monitorWake, &impl->serverWake);

  // The server's thread takes no signal: the monitor's thread has them all.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  // A new thread inherits the mask of the one that makes it, so the signals are blocked around the
  // creation and the caller's mask is put back after it.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The Impl stays at its place on the heap when the unique_ptr is moved into the server, so the
  // thread's pointer remains valid.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return std::unique_ptr<LinuxWebServer>(new LinuxWebServer(std::move(impl)));
}

// May be called again, as the destructor does after an explicit Stop; the second call returns at
// once. It comes back only when the server's thread has finished Shutdown.
void LinuxWebServer::Stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping.store(true);
  // After the flag, so that the woken thread finds it set. While Loop pauses its look at wakes,
  // its short timeout brings it to the flag instead.
  impl_->serverWake.Raise();
  if (impl_->thread.joinable()) impl_->thread.join();
  // After the join, when the server's thread no longer uses the console; from here the wakes can
  // be destroyed with Impl.
  impl_->console.AttachWakes(nullptr, nullptr);
}

// For the monitor's own poll. The descriptor stays owned by the server and must not be closed by
// the caller.
int LinuxWebServer::MonitorWakeDescriptor() const { return impl_->monitorWake.fd(); }

// The port really bound, also when 0 was configured; it stays 0 for a Unix socket.
int LinuxWebServer::Port() const { return impl_->port; }

// Empty when no address can be opened in a browser: a Unix socket or a wildcard without a
// configured origin.
std::string LinuxWebServer::Url() const { return impl_->url; }

const web::Site::Counters& LinuxWebServer::counters() const { return impl_->site->counters(); }

}  // namespace tavelo::host
