// The web service of a host bundle made without one.
#include "host/web_service.h"

#include <cstring>

namespace tavelo::host {

TokenTaken NoWebService::TakeToken(const TokenPlace& place) {
  return TokenTaken{"", false,
                    "this host serves no web console (no token is read from " + place.path + ")"};
}

// Nothing of this host serves, so no token is ever made of these bytes.
void NoWebService::RandomBytes(uint8_t* bytes, size_t count) { std::memset(bytes, 0, count); }

bool NoWebService::Serve(web::WebConsole&, const web::WebSettings&, const std::string&,
                         std::string* url, std::string* problem) {
  url->clear();
  *problem = "this host serves no web console";
  return false;
}

void NoWebService::EndServing() {}
bool NoWebService::RequestWaiting() { return false; }
int NoWebService::RequestDescriptor() { return -1; }

WebService& NoWebSeam() {
  static NoWebService none;
  return none;
}

}  // namespace tavelo::host
