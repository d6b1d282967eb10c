// The web console's server through libmicrohttpd on real sockets: a
// loopback port the kernel picks, a Unix socket, a socket passed as systemd
// passes it, TLS; and the token file on the disk. The rules themselves are
// tested in-process (src/web/site_test.cpp); these show they hold as the
// server speaks HTTP.
#include "host/linux/web_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/charsets.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "web/fake_board.h"

namespace tavelo::host {
namespace {

// kBearer below is built from this string during static initialisation, so it has to stay above it
// in the file.
const std::string kToken = "9e107d9d372bb6826bd81d3542a419d6";
// The longest wait for a single poll, not for a whole test. It is generous so that a loaded
// machine does not fail a test, and a passing test does not wait it out.
constexpr int kBoundMs = 10'000;

// ---- a small HTTP client

int ConnectTcp(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect() because TCP agrees on the window scale in the handshake; a small buffer
  // set later would not hold the sender back as reliably. 0 leaves the kernel's default.
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The zeroed struct and the byte held back keep the path terminated. sun_path has 108 bytes on
  // Linux, so a path must be at most 107 bytes long to arrive whole.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of a large request, hence the loop. Without MSG_NOSIGNAL, writing
    // to a connection the server has closed would raise SIGPIPE and end the whole test program.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early (a refused request)
    done += static_cast<size_t>(n);
  }
}

// Reads until the peer closes, within the bound; what came.
std::string ReadToEnd(int fd, int boundMs = kBoundMs) {
  std::string all;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The bound starts anew with each poll, so it limits silence, not the total time. The marker
    // goes after whatever came, so a late reply still parses and a failure message shows that the
    // peer did not close.
    if (poll(&p, 1, boundMs) <= 0) return all + "<timed out>";
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

struct Reply {
  // Stays 0 when the bytes received do not begin as an HTTP reply, which the TLS test relies on
  // for plain HTTP sent to a TLS port.
  int status = 0;
  std::string head;  // the status line and the headers
  std::string body;
  std::string Header(const std::string& name) const {
    // The line break in front keeps a name from matching the tail of a longer header name or text
    // inside a value. The match is case-sensitive, and the first header of that name wins. A
    // missing header and an empty one both give "".
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

Reply ParseReply(const std::string& raw) {
  Reply r;
  const size_t end = raw.find("\r\n\r\n");
  // The head keeps the line break of its last header (end + 2), so that Header() finds where that
  // value ends too. The blank line itself goes to neither part.
  r.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  if (end != std::string::npos) r.body = raw.substr(end + 4);
  // In "HTTP/1.1 303 See Other" the code starts at offset 9, and atoi stops at the space after it.
  // More than 12 bytes are needed for all three digits and the character behind them to be there.
  if (raw.size() > 12 && raw.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

// "Connection: close" makes the server close after its answer, and ReadToEnd depends on that to
// know the reply is complete. Each line in `headers` must bring its own line break. Content-Length
// is written only for a body that is not empty.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers = "", const std::string& body = "") {
  std::string r =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";

// The request's Host header given the port, as a browser writes it.
std::string ToPort(std::string raw, int port) {
  // Only this exact line is replaced. A request with another Host, or with none, passes through
  // unchanged, and so RefusalsOnTheWire can send both kinds through Ask().
  const std::string plain = "Host: 127.0.0.1\r\n";
  const size_t at = raw.find(plain);
  if (at != std::string::npos)
    raw.replace(at, plain.size(), "Host: 127.0.0.1:" + std::to_string(port) + "\r\n");
  return raw;
}

// The chunked body of an event stream as it comes, undone of its chunks.
class StreamReader {
 public:
  // Takes over the descriptor: the destructor closes it, so the caller must not.
  explicit StreamReader(int fd) : fd_(fd) {}
  ~StreamReader() { close(fd_); }
  int fd() const { return fd_; }

  // Reads until the events hold `text`; false when the stream ended or the
  // bound ran out first.
  bool WaitFor(const std::string& text, int boundMs = kBoundMs) {
    // Searches all events since the stream began, so text that came during an earlier call is
    // found without reading again.
    while (events_.find(text) == std::string::npos) {
      if (!ReadSome(boundMs)) return false;
    }
    return true;
  }
  // Reads until the server closes; true when it did within the bound.
  bool WaitForEnd(int boundMs = kBoundMs) {
    while (ReadSome(boundMs)) {
    }
    // ReadSome() gives false for a timeout as well as for a closed connection; ended_ tells the
    // two apart.
    return ended_;
  }
  const std::string& head() const { return head_; }
  const std::string& events() const { return events_; }

 private:
  // One poll and at most one read. A read error counts as the end of the stream, like an orderly
  // close.
  bool ReadSome(int boundMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, boundMs) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    raw_.append(buf, static_cast<size_t>(n));
    Undo();
    return true;
  }
  void Undo() {
    // The head is not chunked, so it is cut off first. Until its blank line has come, nothing is
    // decoded and the bytes wait in raw_.
    if (head_.empty()) {
      const size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_ = raw_.substr(0, end + 4);
      raw_.erase(0, end + 4);
    }
    for (;;) {
      const size_t line = raw_.find("\r\n");
      if (line == std::string::npos) return;
      // The size is hexadecimal and strtoul stops at the line break. For "5\r\nhello\r\n", line is
      // 1 and size is 5, so 1 + 2 + 5 + 2 = 10 bytes must be there; "hello" is taken from offset 3
      // and all 10 bytes are erased. The closing chunk "0\r\n\r\n" adds nothing.
      const size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
      // A chunk that came only in part stays in raw_ until a later read completes it.
      if (raw_.size() < line + 2 + size + 2) return;
      events_.append(raw_, line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
    }
  }

  int fd_;
  std::string raw_;
  std::string head_;
  std::string events_;
  bool ended_ = false;
};

// ---- the monitor's side: a thread that waits as the monitor's wait does,
// in poll() on the server's wake, and serves the board; the test hands it
// work to do on that thread.

class MonitorThread {
 public:
  // The wake descriptor is borrowed from the server, so the server must outlive this object. The
  // tests get that by declaring the monitor after Start(): a local goes before the fixture's
  // members do.
  MonitorThread(web::FakeBoard& board, int wakeFd) : board_(board), wakeFd_(wakeFd) {
    if (pipe2(tasks_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2";
    thread_ = std::thread([this] { Loop(); });
  }
  ~MonitorThread() {
    // stop_ is set by a task, so only the monitor's thread touches it once the loop runs and it
    // needs no lock. The pipe is closed after the join because the loop polls it until then.
    Run([this] { stop_ = true; });
    thread_.join();
    close(tasks_[0]);
    close(tasks_[1]);
  }
  // Runs the task on the monitor's thread and waits for it.
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tasks run in the order queued, so a task is done once ran_ reaches its number: the first
    // gets 1, the second 2. Calling this from within a task would wait for ever, because the loop
    // cannot go on until that task returns.
    const uint64_t mine = ++queued_;
    queue_.push_back(std::move(task));
    const char c = 1;
    (void)!write(tasks_[1], &c, 1);
    done_.wait(lock, [&] { return ran_ >= mine; });
  }

 private:
  void Loop() {
    while (!stop_) {
      // There is no timeout: the thread sleeps until the server signals a request or Run() writes
      // to the pipe.
      pollfd p[2] = {{wakeFd_, POLLIN, 0}, {tasks_[0], POLLIN, 0}};
      poll(p, 2, -1);
      if (p[0].revents & POLLIN) board_.Serve();
      if (p[1].revents & POLLIN) {
        char c[64];
        (void)!read(tasks_[0], c, sizeof c);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!queue_.empty()) {
          std::function<void()> task = std::move(queue_.front());
          queue_.pop_front();
          // The task runs without the lock, so that it may take its time while other threads queue
          // more. ran_ goes up only after it has returned, under the lock again, which is what
          // Run() waits for.
          lock.unlock();
          task();
          lock.lock();
          ++ran_;
        }
        done_.notify_all();
      }
    }
  }

  // Shared with the test. While this thread runs, the tests reach the board through Run(), so it
  // is used on one thread as a real monitor's would be.
  web::FakeBoard& board_;
  int wakeFd_;
  int tasks_[2] = {-1, -1};
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  uint64_t queued_ = 0;
  uint64_t ran_ = 0;
  // Declared last and started in the constructor's body, when the members the loop uses are ready.
  std::thread thread_;
};

// host and bytes state the same address and must be changed together. Port 0 lets tests run side
// by side without fighting over a port; Port() tells which one the kernel gave.
WebServerOptions LoopbackOptions() {
  WebServerOptions o;
  o.address.kind = web::ListenAddress::Kind::kTcp;
  o.address.host = "127.0.0.1";
  o.address.bytes = {127, 0, 0, 1};
  o.address.port = 0;
  o.token = kToken;
  return o;
}

class WebServerTest : public testing::Test {
 protected:
  explicit WebServerTest(web::WebConsole::Limits limits = {})
      : console(test::Charset("CP437"), "run", limits), board(console, true) {}

  void Start(const WebServerOptions& options = LoopbackOptions()) {
    std::string problem;
    server = LinuxWebServer::Start(console, options, &problem);
    ASSERT_NE(server, nullptr) << problem;
    ASSERT_GT(server->Port(), 0);
  }
  Reply Ask(const std::string& raw) {
    const int fd = ConnectTcp(server->Port());
    EXPECT_GE(fd, 0);
    SendAll(fd, ToPort(raw, server->Port()));
    Reply r = ParseReply(ReadToEnd(fd));
    close(fd);
    return r;
  }

  web::WebConsole console;
  web::FakeBoard board;
  // Declared after the console and the board so that it is destroyed first: its destructor joins
  // the server's thread while the console that thread uses still exists.
  std::unique_ptr<LinuxWebServer> server;
};

TEST_F(WebServerTest, StatusWithTheHeadersEveryAnswerCarries) {
  Start();
  EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(server->Port()) + "/");
  const Reply r = Ask(Request("GET", "/api/status", kBearer));
  EXPECT_EQ(r.status, 200) << r.head;
  // No MonitorThread runs in this test, so the 200 also shows that the status is answered without
  // the monitor's help.
  EXPECT_EQ(r.body, console.StatusJson());
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Security-Policy"), web::kContentSecurityPolicy);
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
}

// What the rules refuse, and what libmicrohttpd refuses before the rules
// see it, as a client gets it.
TEST_F(WebServerTest, RefusalsOnTheWire) {
  Start();
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  // The long path and the huge header are 102,400 bytes each, well past the 65,536 of the default
  // connectionMemory. The body of 100,000 bytes is announced but not sent, so the 413 has to come
  // from the headers alone.
  const Case kCases[] = {
      {"no token", Request("GET", "/api/status"), 401},
      {"a wrong token", Request("GET", "/api/status", "Authorization: Bearer nope\r\n"), 401},
      {"GET on an action", Request("GET", "/api/release", kBearer), 405},
      {"a bad method", Request("DELETE", "/api/status", kBearer), 405},
      {"a dot-dot", Request("GET", "/assets/../api/status", kBearer), 400},
      {"an escaped dot-dot", Request("GET", "/assets/%2e%2e/api/status", kBearer), 400},
      {"another host",
       "GET /login HTTP/1.1\r\nHost: evil.example:8787\r\nConnection: close\r\n\r\n", 421},
      {"a 100 kB path", Request("GET", "/" + std::string(size_t{100} * 1024, 'a'), kBearer), 414},
      {"a huge header",
       Request("GET", "/login", "X-Huge: " + std::string(size_t{100} * 1024, 'h') + "\r\n"), 431},
      {"a body announced too long",
       "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Length: 100000\r\n\r\n",
       413},
      {"no Host in HTTP/1.1", "GET /login HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
  };
  for (const Case& c : kCases) {
    const Reply r = Ask(c.raw);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head;
  }
}

TEST_F(WebServerTest, AnActionIsDoneOnTheMonitorsThread) {
  Start();
  MonitorThread monitor(board, server->MonitorWakeDescriptor());
  const Reply r = Ask(Request("POST", "/api/hold", kBearer));
  EXPECT_EQ(r.status, 200) << r.head << r.body;
  EXPECT_NE(r.body.find("[HOLD COUNTER PLUS 1]"), std::string::npos) << r.body;
  int counter = 0;
  // Read on the monitor's thread, the one that carries out the hold, so the value needs no lock of
  // its own.
  monitor.Run([&] { counter = board.holdCounter(); });
  EXPECT_EQ(counter, 3);
}

// A monitor that does not come to its wait: the client gets 503 with
// Retry-After, and the monitor, when it comes, finds nothing to do.
TEST_F(WebServerTest, ABusyMonitorMeans503AndNothingDone) {
  WebServerOptions o = LoopbackOptions();
  // Nobody serves the inbox in this test, so the request waits out the whole deadline; 200 ms
  // keeps that short.
  o.site.answerDeadlineMs = 200;
  Start(o);
  const Reply r = Ask(Request("POST", "/api/release", kBearer));
  EXPECT_EQ(r.status, 503) << r.head;
  EXPECT_EQ(r.Header("Retry-After"), "5");
  // An empty inbox shows that the request was withdrawn when its deadline passed, so a monitor
  // coming late cannot carry out what the client was told had failed.
  EXPECT_TRUE(console.TakeRequests().empty());
}

TEST_F(WebServerTest, LoginByTheFormAndAnActionByTheCookie) {
  Start();
  MonitorThread monitor(board, server->MonitorWakeDescriptor());
  // The origin includes the port, so it can be put together only once the server listens.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server->Port());
  const Reply login =
      Ask(Request("POST", "/login",
                  "Origin: " + origin + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                  "token=" + kToken));
  ASSERT_EQ(login.status, 303) << login.head;
  const std::string cookie = login.Header("Set-Cookie");
  // The name and its equals sign are 15 characters. Over TLS the cookie has another name, see
  // ServesOverTls.
  ASSERT_EQ(cookie.substr(0, 15), "tavelo_session=");
  // What stands before the first semicolon is the name and value, the part a browser sends back;
  // the attributes after it are for the browser alone.
  const std::string session = cookie.substr(0, cookie.find(';'));
  // A browser attaches the cookie by itself, so the cookie alone does not carry an action: a
  // missing Origin and a foreign one both get 403. A bearer token needs no Origin, as
  // AnActionIsDoneOnTheMonitorsThread shows.
  EXPECT_EQ(Ask(Request("POST", "/api/hold", "Cookie: " + session + "\r\n")).status, 403);
  EXPECT_EQ(Ask(Request("POST", "/api/hold",
                        "Cookie: " + session + "\r\nOrigin: http://evil.example\r\n"))
                .status,
            403);
  EXPECT_EQ(
      Ask(Request("POST", "/api/hold", "Cookie: " + session + "\r\nOrigin: " + origin + "\r\n"))
          .status,
      200);
}

TEST_F(WebServerTest, EventsArriveLiveAndResume) {
  Start();
  MonitorThread monitor(board, server->MonitorWakeDescriptor());
  StreamReader stream(ConnectTcp(server->Port()));
  SendAll(stream.fd(), ToPort(Request("GET", "/events", kBearer), server->Port()));
  // Waiting for the stream's opening lines makes sure it is established before the report is
  // stored, so the report arrives live.
  ASSERT_TRUE(stream.WaitFor("retry: 3000\n\n"));
  EXPECT_NE(stream.head().find("Content-Type: text/event-stream; charset=utf-8"),
            std::string::npos);
  monitor.Run([&] { board.Store("Live <b>one</b>", false); });
  // The markup must arrive with its angle brackets as JSON escapes; the doubled backslashes here
  // stand for single ones on the wire.
  ASSERT_TRUE(stream.WaitFor("\"subject\":\"Live \\u003cb\\u003eone\\u003c/b\\u003e\""))
      << stream.events();

  // A reconnect after the report's event gets what followed it only.
  const std::string events = stream.events();
  // The id line stands before the event line, so the search goes backwards from the report. In
  // "id: run.7" the 4 skips "id: ", and the length up to the line break, 9 - 4 = 5, leaves
  // "run.7". The "run" is the name the fixture gives its console.
  const size_t reportId = events.rfind("id: run.", events.find("event: report"));
  const std::string id = events.substr(reportId + 4, events.find('\n', reportId) - reportId - 4);
  StreamReader again(ConnectTcp(server->Port()));
  SendAll(again.fd(), ToPort(Request("GET", "/events", kBearer + "Last-Event-ID: " + id + "\r\n"),
                             server->Port()));
  // Something sent after the resume point has to arrive first; without that, finding no report
  // would prove nothing. The missing reset frame shows that the server could resume from the id.
  ASSERT_TRUE(again.WaitFor("event: status"));
  EXPECT_EQ(again.events().find("event: report"), std::string::npos);
  EXPECT_EQ(again.events().find(web::kResetFrame), std::string::npos);
}

// A client that never reads: the monitor publishes on regardless, the ring
// goes past the client, and its stream ends once it reads again.
class SlowClientTest : public WebServerTest {
 protected:
  // Static because it is called for the base class's constructor argument, before there is an
  // object.
  static web::WebConsole::Limits SmallRing() {
    web::WebConsole::Limits l;
    l.ringEvents = 16;
    return l;
  }
  SlowClientTest() : WebServerTest(SmallRing()) {}
};

TEST_F(SlowClientTest, ItsStreamEnds) {
  Start();
  StreamReader slow(ConnectTcp(server->Port(), 4096));
  SendAll(slow.fd(), ToPort(Request("GET", "/events", kBearer), server->Port()));
  ASSERT_TRUE(slow.WaitFor("retry: 3000\n\n"));
  // Far more than the socket buffers between the two hold.
  const std::string line(1000, 'x');
  // At least 20 MB against a ring of 16 events and a receive buffer of about 4 kB. The test's own
  // thread publishes and does not read meanwhile, so a publisher that waited for the client would
  // hang here.
  for (int i = 0; i < 20'000; ++i) console.PublishLine(line);
  console.PublishLine("the last");
  EXPECT_TRUE(slow.WaitForEnd());
  // The stream is cut off, not moved ahead to the newest line: a client that missed events must
  // not take the rest for a complete record.
  EXPECT_EQ(slow.events().find("the last"), std::string::npos);
  EXPECT_EQ(server->counters().streamsDropped.load(), 1u);
}

TEST_F(WebServerTest, StopAnswersWhatWaits) {
  Start();
  const int fd = ConnectTcp(server->Port());
  SendAll(fd, ToPort(Request("POST", "/api/hold", kBearer), server->Port()));
  // Parked once the monitor's wake says a request waits.
  pollfd wake{server->MonitorWakeDescriptor(), POLLIN, 0};
  // This only looks at the descriptor and takes nothing, and no MonitorThread runs, so the request
  // is still waiting when Stop() is called. Without the wait, Stop() could come before the request
  // had been read.
  ASSERT_EQ(poll(&wake, 1, kBoundMs), 1);
  server->Stop();
  const Reply r = ParseReply(ReadToEnd(fd));
  close(fd);
  EXPECT_TRUE(r.status == 503 || r.status == 0) << r.head;
}

TEST(WebServerListenTest, AnotherAddressWithoutTlsIsRefused) {
  web::WebConsole console(test::Charset("CP437"), "run");
  WebServerOptions o = LoopbackOptions();
  o.address.host = "192.0.2.1";
  o.address.bytes = {192, 0, 2, 1};
  o.address.port = 8787;
  std::string problem;
  EXPECT_EQ(LinuxWebServer::Start(console, o, &problem), nullptr);
  // Comparing the whole message shows that the rule refused the address. A failed bind, likely
  // since this address is set aside for documentation, would read differently.
  EXPECT_EQ(problem, web::NotLoopbackProblem("192.0.2.1:8787"));
}

TEST(WebServerListenTest, UnixSocket) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/web.sock";
  web::WebConsole console(test::Charset("CP437"), "run");
  WebServerOptions o;
  o.address.kind = web::ListenAddress::Kind::kUnix;
  o.address.path = path;
  o.token = kToken;

  // A file that is not a socket is left alone.
  test::WriteFile(path, "keep me");
  std::string problem;
  EXPECT_EQ(LinuxWebServer::Start(console, o, &problem), nullptr);
  EXPECT_NE(problem.find("not a socket"), std::string::npos) << problem;
  EXPECT_EQ(test::ReadFile(path), "keep me");
  // The refused start left the file in place, and bind() needs a free path, so it is removed for
  // the next step.
  unlink(path.c_str());

  // A socket file left behind by a server gone is taken over.
  {
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Closing a Unix socket does not remove its file, so the path now holds a socket that nobody
    // listens on.
    close(stale);
  }
  std::unique_ptr<LinuxWebServer> server = LinuxWebServer::Start(console, o, &problem);
  ASSERT_NE(server, nullptr) << problem;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // A second server on a socket in use is refused.
  EXPECT_EQ(LinuxWebServer::Start(console, o, &problem), nullptr);
  EXPECT_NE(problem.find("in use"), std::string::npos) << problem;

  // Made after the second server was refused: it shows that the attempt neither removed nor
  // replaced the first one's socket file.
  const int fd = ConnectUnix(path);
  ASSERT_GE(fd, 0);
  SendAll(fd, Request("GET", "/api/status", kBearer));
  EXPECT_EQ(ParseReply(ReadToEnd(fd)).status, 200);
  close(fd);
  server->Stop();
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file goes with the server";
}

// The socket systemd passes as descriptor 3, with LISTEN_PID and
// LISTEN_FDS: taken in a child process of its own, as systemd starts one.
TEST(WebServerListenTest, SocketPassedBySystemd) {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 8), 0);
  // The bind asked for port 0, so the port the kernel chose has to be read back. The parent and
  // the child both compare with it or connect to it.
  socklen_t length = sizeof a;
  getsockname(listening, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Descriptor 3 is where systemd's passed sockets begin.
    dup2(listening, 3);
    // LISTEN_PID must name the process that takes the socket, so it is set after the fork, with
    // the child's own id.
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", "1", 1);
    web::WebConsole console(test::Charset("CP437"), "run");
    WebServerOptions o;
    o.address.kind = web::ListenAddress::Kind::kSystemd;
    o.token = kToken;
    std::string problem;
    std::unique_ptr<LinuxWebServer> server = LinuxWebServer::Start(console, o, &problem);
    const char ok = server != nullptr && server->Port() == port ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // The child must stay alive to serve the parent's request. It leaves by a signal or by _exit,
    // so it does not run on into the rest of the test program.
    pause();  // until the test ends it
    _exit(0);
  }
  // With the parent's copy closed, only the child can accept the connection made below.
  close(listening);
  char ok = 0;
  // Blocks until the child has reported, so the connection is not made before its server has
  // started.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  const int fd = ConnectTcp(port);
  SendAll(fd, ToPort(Request("GET", "/api/status", kBearer), port));
  EXPECT_EQ(ParseReply(ReadToEnd(fd)).status, 200);
  close(fd);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(WebServerListenTest, SystemdWithoutASocket) {
  web::WebConsole console(test::Charset("CP437"), "run");
  WebServerOptions o;
  o.address.kind = web::ListenAddress::Kind::kSystemd;
  o.token = kToken;
  // The test program may itself run under a service manager that set this variable.
  unsetenv("LISTEN_PID");
  std::string problem;
  EXPECT_EQ(LinuxWebServer::Start(console, o, &problem), nullptr);
  EXPECT_NE(problem.find("systemd passed no socket"), std::string::npos) << problem;
}

// TLS through libmicrohttpd's GnuTLS, with a certificate made for the test;
// curl is the client. The cookie is Secure and __Host- named.
TEST(WebServerTlsTest, ServesOverTls) {
  if (access("/usr/bin/openssl", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0) {
    GTEST_SKIP() << "openssl and curl are needed";
  }
  test::ScratchDir dir;
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  {
    // A self-signed certificate good for one day; -nodes leaves the key without a passphrase,
    // which nobody could type in here.
    test::ChildProcess make(
        {.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                  key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
         .dir = "",
         .env = {},
         .inputFromPipe = false});
    ASSERT_TRUE(make.Wait(60'000));
    ASSERT_EQ(make.ExitCode(), 0) << make.Errors();
  }
  web::WebConsole console(test::Charset("CP437"), "run");
  WebServerOptions o = LoopbackOptions();
  o.certFile = cert;
  o.keyFile = key;
  std::string problem;
  std::unique_ptr<LinuxWebServer> server = LinuxWebServer::Start(console, o, &problem);
  ASSERT_NE(server, nullptr) << problem;
  const std::string url = "https://127.0.0.1:" + std::to_string(server->Port());
  EXPECT_EQ(server->Url(), url + "/");
  // -k accepts the self-signed certificate. -D - writes the reply's headers to standard output and
  // -o drops the body, so Output() holds the headers alone. The Origin must match the server's
  // https address, port included, for the login to pass.
  test::ChildProcess curl(
      {.argv = {"/usr/bin/curl", "-sk", "-D", "-", "-o", "/dev/null", "-X", "POST", "-H",
                "Origin: " + url, "--data", "token=" + kToken, url + "/login"},
       .dir = "",
       .env = {},
       .inputFromPipe = false});
  ASSERT_TRUE(curl.Wait(kBoundMs));
  EXPECT_EQ(curl.ExitCode(), 0) << curl.Errors();
  const std::string head = curl.Output();
  EXPECT_NE(head.find("HTTP/1.1 303"), std::string::npos) << head;
  // Browsers accept a cookie with the __Host- prefix only when it is also Secure, so the two
  // checks belong together.
  EXPECT_NE(head.find("Set-Cookie: __Host-tavelo_session="), std::string::npos) << head;
  EXPECT_NE(head.find("; Secure"), std::string::npos) << head;

  // Plain HTTP to the TLS port gets no answer of the web console.
  const int fd = ConnectTcp(server->Port());
  SendAll(fd, Request("GET", "/api/status", kBearer));
  EXPECT_EQ(ParseReply(ReadToEnd(fd)).status, 0);
  close(fd);
}

// ---- the token file on the disk

TEST(TokenFileTest, ReadOnlyWhenPrivate) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/token";
  test::WriteFile(path, kToken + "\n");
  std::string problem;

  chmod(path.c_str(), 0600);
  // The file ends in a line break, which is not part of the token returned.
  EXPECT_EQ(ReadTokenFile(path, true, &problem), kToken) << problem;

  chmod(path.c_str(), 0644);
  EXPECT_FALSE(ReadTokenFile(path, true, &problem));
  EXPECT_NE(problem.find("chmod 600 " + path), std::string::npos) << problem;
  EXPECT_EQ(problem.find(kToken), std::string::npos) << "the problem never shows the token";

  chmod(path.c_str(), 0600);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  // The link is followed and the file behind it judged, which has mode 0600 again.
  // LinuxWebService::TakeToken allows links only for a path that was named.
  EXPECT_EQ(ReadTokenFile(link, true, &problem), kToken);
  EXPECT_FALSE(ReadTokenFile(link, false, &problem));
  EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;

  EXPECT_FALSE(ReadTokenFile(dir.path() + "/missing", true, &problem));
  EXPECT_NE(problem.find("cannot be opened"), std::string::npos) << problem;

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, which would hang the start.
  // Its mode is 0600, so the refusal is for its type and not for its permissions.
  EXPECT_FALSE(ReadTokenFile(fifo, true, &problem)) << "refused, not waited on";
  EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;

  test::WriteFile(path, "short\n");
  EXPECT_FALSE(ReadTokenFile(path, true, &problem));
  EXPECT_EQ(problem.find("short"), std::string::npos) << problem;
}

TEST(TokenFileTest, MadeOnceWithModeAndOwner) {
  test::ScratchDir dir;
  const std::string path = dir.path() + "/TAVELO.key";
  std::string problem;
  // Only root may give a file to another user, so the owner is checked only when the test runs as
  // root.
  const std::optional<FileOwner> owner =
      geteuid() == 0 ? std::optional<FileOwner>(FileOwner{65534, 65534}) : std::nullopt;
  // With nothing masked, the file gets exactly the mode MakeKeyFile asks for; a usual umask could
  // hide a request that was too wide. The umask belongs to the whole process, so it is set to 022
  // again right after.
  umask(0);
  const std::optional<std::string> token = MakeKeyFile(path, owner, &problem);
  umask(022);
  ASSERT_TRUE(token) << problem;
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(test::ReadFile(path), *token + "\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "whatever the umask";
  if (owner) {
    EXPECT_EQ(st.st_uid, owner->user);
    EXPECT_EQ(st.st_gid, owner->group);
  }
  // Made once: an existing file is never written over.
  EXPECT_FALSE(MakeKeyFile(path, std::nullopt, &problem));
  EXPECT_EQ(test::ReadFile(path), *token + "\n");
  // Nor is a link followed.
  const std::string link = dir.path() + "/link.key";
  // The link points to a file that does not exist. An open that followed it would create that
  // file, so the last check looks for it there.
  ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), link.c_str()), 0);
  EXPECT_FALSE(MakeKeyFile(link, std::nullopt, &problem));
  EXPECT_NE(access((dir.path() + "/elsewhere").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tavelo::host
