// Fuzz target: line input and the end-of-file test over an arbitrary file.
// The lines must be those of the plain reading of the line rules (CR, CR LF,
// a CR right after a bare LF kept, NUL dropped, the end of data at the
// physical end or the first Ctrl-Z, a longer line in pieces of 32767 bytes),
// read the same with and without the end-of-file test; after the last line
// the test is true and a further read fails with error 62.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/fake/host.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace {

using tavelo::fuzz::Check;
using tavelo::fuzz::Guard;
using tavelo::textio::Channels;
using tavelo::textio::Mode;

// The expected lines: each line of the file, a line longer than a text can
// be cut into pieces of the longest text (the last piece holds the rest).
std::vector<std::string> Expected(const std::string& file) {
  const std::string data = file.substr(0, file.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < data.size()) {
    std::string line;
    bool afterBareLf = false;
    while (at < data.size()) {
      const char c = data[at++];
      if (c == '\0') continue;  // dropped; it does not part a bare LF from its CR
      if (c == '\r' && !afterBareLf) {
        // Only the very next byte can complete the line end.
        if (at < data.size() && data[at] == '\n') ++at;
        break;
      }
      line += c;
      afterBareLf = c == '\n';
    }
    const std::size_t piece = tavelo::textio::kMaxTextLength;
    std::size_t from = 0;
    for (; line.size() - from > piece; from += piece) lines.push_back(line.substr(from, piece));
    lines.push_back(line.substr(from));
  }
  return lines;
}

struct Read {
  std::vector<std::string> lines;
  int16_t error = 0;  // the error that ended the reading
};

// Reads every line: `withTest` asks the end-of-file test before each line
// (and stops when it is true), otherwise lines are read until a read fails.
Read ReadAll(const std::string& file, bool withTest, bool denyNone) {
  tavelo::host::FakeHost host;
  host.SetFile("1234", file);
  Channels ch(host);
  Read r;
  Guard([&] {
    ch.Open("1234", 3, Mode::kInput, tavelo::textio::Access::kDefault,
            denyNone ? tavelo::textio::Sharing::kDenyNone : tavelo::textio::Sharing::kDefault);
  });
  // Every line that does not fail takes at least one byte.
  for (std::size_t guard = 0; guard <= file.size() + 1; ++guard) {
    bool atEnd = false;
    if (withTest) {
      r.error = Guard([&] { atEnd = ch.AtEnd(3); });
      if (r.error != 0 || atEnd) break;
    }
    std::string line;
    r.error = Guard([&] { line = ch.ReadLine(3); });
    if (r.error != 0) break;
    r.lines.push_back(line);
  }
  if (withTest && r.error == 0) {
    // The test was true: it stays true, and a read fails with 62.
    bool atEnd = false;
    Check(Guard([&] { atEnd = ch.AtEnd(3); }) == 0 && atEnd, "end-of-file test stays true");
    Check(Guard([&] { ch.ReadLine(3); }) == tavelo::textio::kInputPastEnd,
          "a read after the end fails with 62");
  }
  ch.CloseAllAndFlush();
  Check(host.OpenHandleCount() == 0, "the file is closed");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool denyNone = (data[0] & 1) != 0;
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> expected = Expected(file);

  const Read tested = ReadAll(file, true, denyNone);
  const Read untested = ReadAll(file, false, denyNone);
  Check(tested.lines == expected, "lines read with the end-of-file test");
  Check(untested.lines == expected, "lines read without the end-of-file test");
  Check(tested.error == 0, "error with the end-of-file test: " + std::to_string(tested.error));
  Check(untested.error == tavelo::textio::kInputPastEnd,
        "error without the end-of-file test: " + std::to_string(untested.error));
  return 0;
}
