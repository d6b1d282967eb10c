/*
 * Keeps the web service's state in memory. TakeToken makes a key file, or opens, checks and reads
 * one through files_, and gives back a token or a problem line. Serve lends wake_ to one console
 * at a time until EndServing takes it back, so the console must outlive its serving.
 */
#include "host/fake/web_service.h"

#include <vector>

#include "web/token.h"
#include "web/web_console.h"

namespace tavelo::host {

// The console holds a pointer to wake_, a member, and must drop it before the member is gone.
FakeWebService::~FakeWebService() { EndServing(); }

uint32_t FakeWebService::ModeOf(const std::string& name) const {
  const auto it = modes_.find(name);
  return it == modes_.end() ? web::kKeyFileMode : it->second;
}

TokenTaken FakeWebService::TakeToken(const TokenPlace& place) {
  TokenTaken taken;
  const std::string& path = place.path;
  // Only an unnamed place gets a file made; a named one that is missing goes on to Open and comes
  // back as a problem.
  if (!place.named && !files_.Exists(path)) {
    uint8_t random[web::kMadeTokenBytes];
    RandomBytes(random, sizeof random);
    taken.token = web::TokenOfRandomBytes(random, sizeof random);
    files_.SetFile(path, web::KeyFileText(taken.token));
    modes_[path] = web::kKeyFileMode;
    // Only root hands the new file to the owner of ownerOf; if that owner is not found, the
    // ownership is left alone.
    if (files_.UserId() == 0 && !place.ownerOf.empty()) {
      if (const std::optional<uint32_t> owner = files_.OwnerOf(place.ownerOf)) {
        files_.SetOwner(path, *owner);
      }
    }
    taken.made = true;
    return taken;
  }
  OpenOptions how;
  how.role = FileRole::kUnshared;
  // A named file may be reached through a symbolic link, an unnamed one may not.
  how.noFollow = !place.named;
  Opened opened;
  const Fault f = files_.Open(path, how, &opened);
  if (f != Fault::kNone) {
    const std::string why = f == Fault::kNotRegular               ? "it is not a regular file"
                            : !place.named && files_.Exists(path) ? "it is a symbolic link"
                                                                  : std::string(FaultName(f));
    taken.problem = "the token file " + path + " cannot be opened (" + why + ")";
    return taken;
  }
  std::string bytes(4096, '\0');
  size_t done = 0;
  files_.ReadAt(opened.handle, 0, bytes.data(), bytes.size(), &done);
  files_.Close(opened.handle);
  // Drops the unread rest of the buffer, whose zero bytes would otherwise be taken for file
  // contents.
  bytes.resize(done);
  const web::TokenFileFacts facts{true, ModeOf(path), files_.OwnerOf(path).value_or(0)};
  // Mode and owner are judged before the contents, so a file wrong in both is refused for the
  // former.
  const std::string refusal = web::TokenFileProblem(path, facts, files_.UserId());
  if (!refusal.empty()) {
    taken.problem = "the token file " + refusal;
    return taken;
  }
  std::string why;
  if (std::optional<std::string> token = web::TokenInFile(bytes, &why)) {
    taken.token = std::move(*token);
  } else {
    taken.problem = "the token file " + path + " cannot be used: " + why;
  }
  return taken;
}

// The counter runs on across calls: two calls for 4 bytes give 1 to 4, then 5 to 8. After 255 it
// wraps to 0.
void FakeWebService::RandomBytes(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = nextRandom_++;
}

bool FakeWebService::Serve(web::WebConsole& console, const web::WebSettings& settings,
                           const std::string& token, std::string* url, std::string* problem) {
  url->clear();
  // A problem set by the test is reported ahead of a console already served.
  if (!serveProblem_.empty() || console_ != nullptr) {
    *problem = serveProblem_.empty() ? "the web console is served already" : serveProblem_;
    return false;
  }
  console_ = &console;
  settings_ = settings;
  token_ = token;
  // Drops a request flag left from an earlier serving; cleared after the attach, it could lose a
  // new one.
  wake_.raised = false;
  console.AttachWakes(&wake_, nullptr);
  ++serveCount_;
  *url = url_;
  return true;
}

void FakeWebService::EndServing() {
  // A repeated call, or one before Serve, does nothing.
  if (console_ == nullptr) return;
  console_->AttachWakes(nullptr, nullptr);
  console_ = nullptr;
}

}  // namespace tavelo::host
