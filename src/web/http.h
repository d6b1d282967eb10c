// Requests and responses as plain structs: what the server hands the rules
// and what it sends back. No system header: the server that speaks HTTP
// (libmicrohttpd) fills and sends them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::web {

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;           // as sent: "GET", "POST", ...
  std::string path;             // the target before "?", not decoded
  std::string query;            // after "?", not decoded ("" when none)
  std::vector<Header> headers;  // names as sent; looked up without regard to case
  std::string body;
  std::string peer;  // the client's address ("" on a local socket)
};

struct HttpResponse {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
};

// The value of the first header of that name (ASCII case ignored), or
// nullptr when there is none.
const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name);
// How many headers of that name there are.
int CountHeaders(const std::vector<Header>& headers, std::string_view name);

// True when the two texts are equal, ASCII letters in any case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavelo::web
