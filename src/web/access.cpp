/*
 * Picks credentials out of request headers, remembers logins, delays repeated login failures and
 * compares Host and Origin values with the server's own. BearerToken and CookieValues return views
 * into the header they are given, so that header must outlive the results. SessionStore and
 * LoginThrottle each keep a map in memory and measure age by their clock. A login attempt goes
 * through Wait first, then Failed or Succeeded, which set what the next Wait answers.
 * OwnAddressesOf builds the lists that IsOwnHost and IsOwnOrigin search.
 */
#include "web/access.h"

#include <algorithm>

#include "web/http.h"
#include "web/token.h"

namespace tavelo::web {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer";
  // The length test comes first because the last condition reads the byte just after the scheme.
  // That byte must be a blank, so "Bearerabc" does not pass as the scheme.
  if (authorization.size() <= kScheme.size() ||
      !EqualsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme) ||
      !IsBlank(authorization[kScheme.size()])) {
    return std::nullopt;
  }
  const std::string_view token = Trim(authorization.substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return token;
}

std::vector<std::string_view> CookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  while (!header.empty()) {
    const size_t semicolon = header.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole rest as the last
    // pair.
    const std::string_view pair = Trim(header.substr(0, semicolon));
    header =
        semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (Trim(pair.substr(0, equals)) != name) continue;
    std::string_view value = Trim(pair.substr(equals + 1));
    // The length test keeps a value that is a single quote mark from counting as both the opening
    // and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    values.push_back(value);
  }
  return values;
}

std::string SessionStore::Begin() {
  const int64_t now = clock_.NowMs();
  // Expired sessions go first, so a live one is dropped only when the store is still full. Each
  // call adds at most one entry, so removing one is enough to stay within the limit.
  for (auto it = begun_.begin(); it != begun_.end();) {
    it = now - it->second >= kLifetimeMs ? begun_.erase(it) : std::next(it);
  }
  if (begun_.size() >= kMostSessions) {
    auto oldest = std::min_element(begun_.begin(), begun_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    });
    begun_.erase(oldest);
  }
  uint8_t bytes[16];
  random_.Fill(bytes, sizeof bytes);
  std::string id = TokenOfRandomBytes(bytes, sizeof bytes);
  begun_[id] = now;
  return id;
}

bool SessionStore::Live(std::string_view id) {
  const auto it = begun_.find(std::string(id));
  if (it == begun_.end()) return false;
  // Age counts from Begin and a successful check does not renew it, so a session in constant use
  // still ends.
  if (clock_.NowMs() - it->second >= kLifetimeMs) {
    begun_.erase(it);
    return false;
  }
  return true;
}

void SessionStore::End(std::string_view id) { begun_.erase(std::string(id)); }

std::optional<int64_t> LoginThrottle::Wait(const std::string& address) {
  const auto it = records_.find(address);
  if (it == records_.end()) return std::nullopt;
  const int64_t now = clock_.NowMs();
  // The record stays after the wait has run out, so the next failure continues the count instead
  // of starting again.
  if (now >= it->second.allowedAt) return std::nullopt;
  return it->second.allowedAt - now;
}

void LoginThrottle::Failed(const std::string& address) {
  const int64_t now = clock_.NowMs();
  if (records_.size() >= kMostAddresses && records_.find(address) == records_.end()) {
    // The address touched longest ago makes room; one whose wait is still
    // running would lose it, so such a record is kept over an idle one.
    auto victim =
        std::min_element(records_.begin(), records_.end(), [now](const auto& a, const auto& b) {
          const bool aWaiting = a.second.allowedAt > now;
          const bool bWaiting = b.second.allowedAt > now;
          // The smallest element is evicted, so idle records order before waiting ones, and the
          // earliest touched goes first within each group. If all are waiting, one of them still
          // goes.
          if (aWaiting != bWaiting) return !aWaiting;
          return a.second.touched < b.second.touched;
        });
    records_.erase(victim);
  }
  Record& r = records_[address];
  r.failures += 1;
  r.touched = now;
  if (r.failures > kFreeFailures) {
    // The fourth failure gives 0 doublings and 1000 ms, the fifth 2000 ms; the tenth gives 64000,
    // cut to 60000. The limit of 16 keeps the shift within 64 bits however many failures there
    // are.
    const int doublings = std::min(r.failures - kFreeFailures - 1, 16);
    r.allowedAt = now + std::min(kFirstWaitMs << doublings, kLongestWaitMs);
  }
}

void LoginThrottle::Succeeded(const std::string& address) { records_.erase(address); }

namespace {

void AddHostAndOrigin(OwnAddresses* own, const std::string& scheme, const std::string& host,
                      int port) {
  // Clients leave out the scheme's default port, so https on 443 is listed both as "host:443" and
  // as "host".
  const bool usualPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  const std::string hostPort = host + ":" + std::to_string(port);
  own->hosts.push_back(hostPort);
  own->origins.push_back(scheme + "://" + hostPort);
  if (usualPort) {
    own->hosts.push_back(host);
    own->origins.push_back(scheme + "://" + host);
  }
}

}  // namespace

std::string HostOfOrigin(std::string_view origin) {
  const size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = origin.substr(scheme + 3);
  if (rest.empty() || rest.find('/') != std::string_view::npos) return "";
  return std::string(rest);
}

OwnAddresses OwnAddressesOf(std::string_view urlHost, int port, bool loopback, bool tls,
                            std::string_view extraOrigin) {
  OwnAddresses own;
  own.tls = tls;
  const std::string scheme = tls ? "https" : "http";
  // A wildcard address is not a name clients use, so it adds nothing to the lists.
  const bool wildcard = urlHost == "0.0.0.0" || urlHost == "[::]";
  if (!urlHost.empty() && !wildcard) {
    AddHostAndOrigin(&own, scheme, std::string(urlHost), port);
    if (loopback) AddHostAndOrigin(&own, scheme, "localhost", port);
  }
  if (!extraOrigin.empty()) {
    own.origins.emplace_back(extraOrigin);
    own.hosts.push_back(HostOfOrigin(extraOrigin));
  }
  return own;
}

bool IsOwnOrigin(const OwnAddresses& own, std::string_view origin) {
  return std::any_of(own.origins.begin(), own.origins.end(),
                     [origin](const std::string& o) { return EqualsIgnoringCase(o, origin); });
}

bool IsOwnHost(const OwnAddresses& own, std::string_view host) {
  // An empty list accepts every host, while IsOwnOrigin matches nothing when its list is empty.
  if (own.hosts.empty()) return true;
  return std::any_of(own.hosts.begin(), own.hosts.end(),
                     [host](const std::string& h) { return EqualsIgnoringCase(h, host); });
}

}  // namespace tavelo::web
