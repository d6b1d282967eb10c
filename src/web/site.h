// The web console's requests, on the server's thread: the routes, the order
// of the checks, the token and the session, and the answers; the requests
// that wait for the monitor and the event streams. libmicrohttpd (or a
// test) hands it plain requests and sends what it gives back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/access.h"
#include "web/http.h"
#include "web/services.h"
#include "web/web_console.h"

namespace tavelo::web {

struct SiteConfig {
  OwnAddresses own;
  std::string token;
  int64_t answerDeadlineMs = 10'000;  // a request the monitor has not taken: 503 after it
  int64_t takenDeadlineMs = 60'000;   // one it has taken and not answered
  int64_t heartbeatMs = 20'000;       // a comment on a quiet stream
  int retryAfterSeconds = 5;
  size_t replayEvents = 500;
  size_t mostBody = 8192;
  size_t longestPath = 2048;
  size_t mostHeaderBytes = size_t{16} * 1024;
};

// The name of the session cookie, with and without TLS.
inline constexpr char kSessionCookie[] = "tavelo_session";
inline constexpr char kSecureSessionCookie[] = "__Host-tavelo_session";

// The headers every response carries.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

class Site {
 public:
  Site(WebConsole& console, SiteConfig config, Clock& clock, RandomSource& random);

  struct Reply {
    enum class Kind : uint8_t { kRespond, kWait, kStream };
    Kind kind = Kind::kRespond;
    HttpResponse response;  // kRespond: the answer; kStream: its status and headers
    uint64_t id = 0;        // kWait: the ticket; kStream: the stream
  };

  // The most body bytes a request may carry: the server answers a longer
  // one with TooLarge() without reading it all.
  size_t MostBody() const { return config_.mostBody; }
  HttpResponse TooLarge() const;

  Reply Begin(const HttpRequest& request);

  // A request waiting for the monitor: its answer once the monitor gave
  // it, the 503 after the deadline; nothing while it still waits.
  std::optional<HttpResponse> Settle(uint64_t ticket);
  // The client of a waiting request has gone.
  void Abandon(uint64_t ticket);
  bool Waiting(uint64_t ticket) const { return waits_.count(ticket) != 0; }

  // An event stream: what to send next into buf (at most max bytes).
  struct StreamRead {
    enum class Kind : uint8_t { kBytes, kWait, kEnd };
    Kind kind = Kind::kWait;
    size_t bytes = 0;
  };
  StreamRead Read(uint64_t stream, char* buf, size_t max);
  // True when Read would give something now (bytes or the end).
  bool StreamReady(uint64_t stream);
  void CloseStream(uint64_t stream);
  // Every stream ends at its next read (the server is stopping).
  void EndStreams();

  // The next moment (on the clock) a deadline or a heartbeat is due.
  std::optional<int64_t> NextDueMs() const;

  struct Counters {
    std::atomic<uint64_t> streamsOpen{0};
    std::atomic<uint64_t> streamsDropped{0};  // ended because the ring went past them
    std::atomic<uint64_t> answersTimedOut{0};
  };
  const Counters& counters() const { return counters_; }

  // The routes' table (site.cpp).
  enum class Handler : uint8_t;
  struct Route;

 private:
  struct Wait {
    RequestKind kind;
    int64_t deadline;
    bool taken = false;
  };
  struct Stream {
    uint64_t next = 1;  // the N of the next event to take from the ring
    Frame current;      // the event being sent
    size_t offset = 0;
    std::string prefix;  // sent before anything else (retry, reset, a comment)
    int64_t lastSentMs = 0;
    std::string session;  // the session it was opened by ("" by the token)
    bool ended = false;
  };
  struct Caller {
    bool authenticated = false;
    bool byCookie = false;
    std::string session;
  };

  HttpResponse Finish(HttpResponse response) const;
  Reply Respond(HttpResponse response) const;
  // `path` is the request's path decoded, as its route was found by.
  Reply Dispatch(const Route& route, std::string_view path, const HttpRequest& request,
                 const Caller& caller,
                 const std::vector<std::pair<std::string, std::string>>& query);
  Reply Login(const HttpRequest& request);
  Reply Logout(const Caller& caller);
  Reply OpenStream(const HttpRequest& request, const Caller& caller);
  Reply AskMonitor(RequestKind kind, int64_t page, std::string query);
  HttpResponse AnswerOf(RequestKind kind, const MonitorAnswer& answer) const;
  // The login page, showing one of its notes ("failed", "throttled") or none.
  HttpResponse LoginPage(std::string_view showing) const;
  std::string SessionCookie(std::string_view value, bool end) const;
  bool StreamLive(Stream& s);

  WebConsole& console_;
  SiteConfig config_;
  Clock& clock_;
  SessionStore sessions_;
  LoginThrottle throttle_;
  std::map<uint64_t, Wait> waits_;
  std::map<uint64_t, Stream> streams_;
  uint64_t nextStream_ = 1;
  Counters counters_;
};

// Percent-decoding: "%41" is "A", and "+" a blank where plusIsSpace.
// Nothing for a "%" not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);
// The pairs of a query or a form's body ("a=1&b=x+y"), decoded; a pair
// without "=" has an empty value. Nothing when an escape is bad.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view text);

}  // namespace tavelo::web
