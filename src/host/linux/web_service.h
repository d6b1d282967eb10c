// The web service seam on Linux: the token file on the disk, getrandom,
// and the web console's server (LinuxWebServer, libmicrohttpd loaded only
// when it serves). See host/web_service.h.
#pragma once

#include <memory>
#include <string>

#include "host/linux/web_server.h"
#include "host/web_service.h"

namespace tavelo::host {

class LinuxWebService : public WebService {
 public:
  LinuxWebService() = default;
  ~LinuxWebService() override;
  LinuxWebService(const LinuxWebService&) = delete;
  LinuxWebService& operator=(const LinuxWebService&) = delete;

  TokenTaken TakeToken(const TokenPlace& place) override;
  void RandomBytes(uint8_t* bytes, size_t count) override;
  bool Serve(web::WebConsole& console, const web::WebSettings& settings, const std::string& token,
             std::string* url, std::string* problem) override;
  void EndServing() override;
  bool RequestWaiting() override;
  int RequestDescriptor() override;

  // The server while it serves (its port and counters, for tests).
  LinuxWebServer* server() { return server_.get(); }

 private:
  std::unique_ptr<LinuxWebServer> server_;
};

}  // namespace tavelo::host
