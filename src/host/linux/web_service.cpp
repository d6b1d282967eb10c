#include "host/linux/web_service.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "web/listen_address.h"

namespace tavelo::host {

LinuxWebService::~LinuxWebService() { EndServing(); }

TokenTaken LinuxWebService::TakeToken(const TokenPlace& place) {
  TokenTaken taken;
  struct stat st {};
  if (!place.named && lstat(place.path.c_str(), &st) != 0 && errno == ENOENT) {
    // The first start: the key file is made, given the owner of the state
    // file when the monitor runs as root (as a service's ExecStartPre or a
    // sysop's first run may), so that the board's own user reads it later.
    std::optional<FileOwner> owner;
    struct stat model {};
    if (geteuid() == 0 && !place.ownerOf.empty() && stat(place.ownerOf.c_str(), &model) == 0) {
      owner = FileOwner{model.st_uid, model.st_gid};
    }
    if (std::optional<std::string> token = MakeKeyFile(place.path, owner, &taken.problem)) {
      taken.token = std::move(*token);
      taken.made = true;
    }
    return taken;
  }
  if (std::optional<std::string> token = ReadTokenFile(place.path, place.named, &taken.problem)) {
    taken.token = std::move(*token);
  }
  return taken;
}

void LinuxWebService::RandomBytes(uint8_t* bytes, size_t count) { SystemRandomBytes(bytes, count); }

bool LinuxWebService::Serve(web::WebConsole& console, const web::WebSettings& settings,
                            const std::string& token, std::string* url, std::string* problem) {
  url->clear();
  if (server_) {
    *problem = "the web console is served already";
    return false;
  }
  WebServerOptions options;
  options.address = settings.address;
  options.certFile = settings.certFile;
  options.keyFile = settings.keyFile;
  options.origin = settings.origin;
  options.token = token;
  server_ = LinuxWebServer::Start(console, options, problem);
  if (!server_) return false;
  *url = server_->Url();
  return true;
}

void LinuxWebService::EndServing() {
  if (!server_) return;
  server_->Stop();
  server_.reset();
}

bool LinuxWebService::RequestWaiting() {
  if (!server_) return false;
  pollfd p = {server_->MonitorWakeDescriptor(), POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int LinuxWebService::RequestDescriptor() { return server_ ? server_->MonitorWakeDescriptor() : -1; }

}  // namespace tavelo::host
