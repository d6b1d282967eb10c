// Who may do what: the Bearer header, the session cookie of the page's
// login, the server's own origin and host, and the slowing of failed
// logins per address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/services.h"

namespace tavelo::web {

// The token of an "Authorization: Bearer TOKEN" header (the scheme in any
// case, one or more blanks after it, blanks at the end left out). Nothing
// for another scheme or an empty token.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// The values of every cookie of that name in a Cookie header
// ("a=1; b=2"), in order.
std::vector<std::string_view> CookieValues(std::string_view cookieHeader, std::string_view name);

// The sessions of the page's logins, in memory: 128 random bits each, as
// 32 hexadecimal digits.
class SessionStore {
 public:
  static constexpr int64_t kLifetimeMs = 7LL * 24 * 3600 * 1000;
  static constexpr size_t kMostSessions = 64;

  SessionStore(Clock& clock, RandomSource& random) : clock_(clock), random_(random) {}

  // A new session; the oldest one goes when there are kMostSessions.
  std::string Begin();
  // True for a session begun less than kLifetimeMs ago and not ended.
  bool Live(std::string_view id);
  void End(std::string_view id);

 private:
  Clock& clock_;
  RandomSource& random_;
  std::unordered_map<std::string, int64_t> begun_;  // id -> when begun
};

// Failed logins slowed per address: the first kFreeFailures cost nothing;
// from then on the address waits 1 s after the next failure, 2 s after the
// one after it, and so on, doubling up to kLongestWaitMs. An attempt within
// the wait is refused before its token is looked at.
class LoginThrottle {
 public:
  static constexpr int kFreeFailures = 3;
  static constexpr int64_t kFirstWaitMs = 1000;
  static constexpr int64_t kLongestWaitMs = 60'000;
  static constexpr size_t kMostAddresses = 1024;

  explicit LoginThrottle(Clock& clock) : clock_(clock) {}

  // Milliseconds the address must still wait, or nothing when it may try.
  std::optional<int64_t> Wait(const std::string& address);
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    int64_t allowedAt = 0;
    int64_t touched = 0;
  };
  Clock& clock_;
  std::unordered_map<std::string, Record> records_;
};

// The server's own origins ("http://127.0.0.1:8787") and hosts
// ("127.0.0.1:8787"), as the listening address and TAVELO_WEB_ORIGIN give
// them.
struct OwnAddresses {
  std::vector<std::string> origins;
  std::vector<std::string> hosts;  // empty: any Host header is taken
  bool tls = false;
};

// The origins and hosts of a server listening on HOST:PORT (HOST as it is
// written in a URL: "127.0.0.1", "[::1]"), loopback or not, with or without
// TLS, plus an origin of its own ("https://board.example.org", or "").
OwnAddresses OwnAddressesOf(std::string_view urlHost, int port, bool loopback, bool tls,
                            std::string_view extraOrigin);

// True when an Origin header's value is one of the server's own.
bool IsOwnOrigin(const OwnAddresses& own, std::string_view origin);
// True when a Host header's value is one of the server's own (ASCII case
// ignored), or when any is taken.
bool IsOwnHost(const OwnAddresses& own, std::string_view host);

// The host part of an origin ("https://board.example.org" ->
// "board.example.org"), or "" when it is not one.
std::string HostOfOrigin(std::string_view origin);

}  // namespace tavelo::web
