// What every fuzz target shares: the framing of a target's input into its
// parts (also used to write the seed inputs, so both sides agree), and the
// rule that a raised error number is a normal outcome while anything else
// thrown is a failure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "textio/errors.h"

namespace tavelo::fuzz {

// Stops the run with a message: libFuzzer and the replay runner both see
// the abort and keep the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// Runs `body`. An error number is a normal outcome (returned, 0 for none);
// any other exception, the FakeHost's "waited for ever" among them, fails.
template <class F>
int16_t Guard(F&& body) {
  try {
    body();
  } catch (const textio::Error& e) {
    return e.number();
  } catch (const std::exception& e) {
    Fail(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    Fail("unexpected exception of an unknown type");
  }
  return 0;
}

// Takes a target's input apart front to back; a part that runs past the
// end is cut short (so every input decodes).
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  std::string Take(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  // A part with its length in front (16-bit, little-endian).
  std::string Sized() { return Take(Word()); }
  std::string Rest() { return Take(size_ - at_); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class InputWriter {
 public:
  InputWriter& Byte(uint8_t b) {
    bytes_ += static_cast<char>(b);
    return *this;
  }
  InputWriter& Raw(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  InputWriter& Sized(const std::string& s) {
    if (s.size() > 0xFFFF) throw std::length_error("part longer than 65535 bytes");
    Byte(static_cast<uint8_t>(s.size() & 0xFF));
    Byte(static_cast<uint8_t>(s.size() >> 8));
    return Raw(s);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// ---- The inputs of the report and cycle targets ----

// Report: a flags byte, the 471 bytes of the record (zeros where the input
// is shorter), then the message text file.
namespace report_flags {
constexpr uint8_t kRoutingMask = 0x03;  // routing level (3 reads as 0)
constexpr uint8_t kFormFeed = 0x04;
constexpr uint8_t kHeldOnly = 0x08;
constexpr uint8_t kNoTextFile = 0x10;
constexpr uint8_t kHeaderDue = 0x20;  // the console column header is due
constexpr uint8_t kPrinter = 0x40;    // report to the printer instead of a log file
constexpr uint8_t kTextHeld = 0x80;   // the text file is locked by the BBS
}  // namespace report_flags

// Cycle: a flags byte, the state file, one text for every message of the
// base, then mail.mb.
namespace cycle_flags {
constexpr uint8_t kCommandMask = 0x07;  // which command line (kCycleCommands)
constexpr uint8_t kNoStateFile = 0x08;
constexpr uint8_t kNoTextFiles = 0x10;
constexpr uint8_t kNoBase = 0x20;
constexpr uint8_t kBaseHeld = 0x40;   // mail.mb is locked by the BBS
constexpr uint8_t kTextsHeld = 0x80;  // the text files are locked by the BBS
}  // namespace cycle_flags

inline constexpr const char* kCycleCommands[8] = {
    "/S /O:LOG", "/S /H /O:LOG",  "/S /H2 /F /O:LOG", "/S /PH /O:LOG",
    "/S",        "/S /H2 /O:LOG", "/s /o:log",        "/S /F /PH /H /O:LOG"};

inline std::string EncodeReport(uint8_t flags, const std::string& record471,
                                const std::string& text) {
  return InputWriter().Byte(flags).Raw(record471).Raw(text).bytes();
}

inline std::string EncodeCycle(uint8_t flags, const std::string& state, const std::string& text,
                               const std::string& base) {
  return InputWriter().Byte(flags).Sized(state).Sized(text).Raw(base).bytes();
}

// ---- The input of the web_request target ----

// A flags byte, then the request's parts, each with its length in front:
// path, query, Authorization, Cookie, Origin, Host, Last-Event-ID, body.
namespace web_flags {
constexpr uint8_t kMethodMask = 0x03;  // GET, POST, HEAD, or the method "BREW"
constexpr uint8_t kPrinter = 0x04;     // the report goes to a printer
constexpr uint8_t kLogIn = 0x08;       // a login by the form first: its cookie is live
constexpr uint8_t kServe = 0x10;       // the monitor serves a request that waits
constexpr uint8_t kTls = 0x20;         // the server speaks TLS
}  // namespace web_flags

// The token the web_request target's server expects.
inline constexpr char kWebToken[] = "fuzz0123456789abcdef0123456789ab";

struct WebInput {
  uint8_t flags = 0;
  std::string path, query, authorization, cookie, origin, host, lastEventId, body;
};

inline WebInput DecodeWeb(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  WebInput w;
  w.flags = in.Byte();
  for (std::string* part : {&w.path, &w.query, &w.authorization, &w.cookie, &w.origin, &w.host,
                            &w.lastEventId, &w.body}) {
    *part = in.Sized();
  }
  return w;
}

inline std::string EncodeWeb(const WebInput& w) {
  InputWriter out;
  out.Byte(w.flags);
  for (const std::string* part : {&w.path, &w.query, &w.authorization, &w.cookie, &w.origin,
                                  &w.host, &w.lastEventId, &w.body}) {
    out.Sized(*part);
  }
  return out.bytes();
}

}  // namespace tavelo::fuzz
