// The web service seam's test double. Its token files live in the double's
// file system (a key file made appears there), with the permission bits
// the double's files lack kept here; the random bytes are a counter's, the
// same in every run. It serves nothing on a socket: Serve attaches a wake
// of its own to the console, so that a request a test puts in as the
// server would (console()->Submit) ends the terminal's wait.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host/fake/files.h"
#include "host/web_service.h"
#include "web/listen_address.h"
#include "web/services.h"

namespace tavelo::host {

class FakeWebService : public WebService {
 public:
  explicit FakeWebService(FakeFileSystem& files) : files_(files) {}
  ~FakeWebService() override;
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  // ---- Test set-up and inspection ----
  // The permission bits of a file (0600 for any not set).
  void SetMode(const std::string& name, uint32_t mode) { modes_[name] = mode; }
  uint32_t ModeOf(const std::string& name) const;
  // Serve fails with this line from now on ("" serves again).
  void SetServeProblem(std::string problem) { serveProblem_ = std::move(problem); }
  void SetUrl(std::string url) { url_ = std::move(url); }
  // The console served, its settings and its token; nullptr when none.
  web::WebConsole* console() { return console_; }
  const web::WebSettings& settings() const { return settings_; }
  const std::string& token() const { return token_; }
  int ServeCount() const { return serveCount_; }

  // ---- WebService ----
  TokenTaken TakeToken(const TokenPlace& place) override;
  void RandomBytes(uint8_t* bytes, size_t count) override;
  bool Serve(web::WebConsole& console, const web::WebSettings& settings, const std::string& token,
             std::string* url, std::string* problem) override;
  void EndServing() override;
  bool RequestWaiting() override { return console_ != nullptr && wake_.raised; }
  int RequestDescriptor() override { return -1; }

 private:
  struct FlagWake : web::Wake {
    bool raised = false;
    void Raise() override { raised = true; }
    void Clear() override { raised = false; }
  };

  FakeFileSystem& files_;
  std::map<std::string, uint32_t> modes_;
  uint8_t nextRandom_ = 1;
  std::string serveProblem_;
  std::string url_ = "http://127.0.0.1:8787/";
  web::WebConsole* console_ = nullptr;
  web::WebSettings settings_;
  std::string token_;
  FlagWake wake_;
  int serveCount_ = 0;
};

}  // namespace tavelo::host
