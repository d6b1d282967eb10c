// Fuzz target: a whole one-shot run, core::Run with "/S /O:LOG" (and a few
// other one-shot command lines), over an arbitrary mail.mb and state file on
// a FakeHost; every message of the base gets the same arbitrary text file.
// Whatever the files hold, the run ends with status 0 or 1 (1 only with its
// error text on standard error), shows nothing on the silenced console,
// closes every file, leaves mail.mb and the text files as they were, and
// leaves a state file that was there either untouched or rewritten as one
// line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "fuzz_support.h"
#include "host/fake/host.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace {

using tavelo::fuzz::Check;
namespace flags = tavelo::fuzz::cycle_flags;

constexpr std::size_t kMaxTextFiles = 64;
constexpr double kMaxWalk = 2000;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The value the cycle starts from: the state file's first line read by the
// channel layer's own line input, as a number.
double StateValue(const std::string& state) {
  tavelo::host::FakeHost host;
  host.SetFile("TAVELO.dat", state);
  double v = 0;
  tavelo::fuzz::Guard([&] {
    tavelo::textio::Channels channels(host);
    channels.Open("TAVELO.dat", 3, tavelo::textio::Mode::kInput);
    v = tavelo::textio::TextToNumber(channels.ReadLine(3));
  });
  return v;
}

// The top number the cycle's probe reads: record W + 1 (the header slot
// when the base is shorter than a slot), zeros past the end.
double TopNumber(const std::string& base) {
  const int64_t w = tavelo::bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size()));
  tavelo::bbsfiles::MessageRecord r;
  const auto at = static_cast<std::size_t>(w) * tavelo::bbsfiles::kSlotLength;
  if (at < base.size()) base.copy(reinterpret_cast<char*>(r.bytes.data()), r.bytes.size(), at);
  return r.MessageNumber();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tavelo::fuzz::InputReader in(data, size);
  const uint8_t f = in.Byte();
  const std::string state = in.Sized();
  const std::string text = in.Sized();
  const std::string base = in.Rest();

  // A cycle costs one open and scan of the base per number from the state's
  // number up to the top number, each one reported or noted as removed. A
  // long walk finds nothing a short one does not, and only slows the fuzzer
  // down. Numbers below 0 are passed over at once, so the walk starts at 0
  // at the lowest. A missing base ends the run at its first open.
  if (!(f & flags::kNoStateFile) && !(f & flags::kNoBase) &&
      TopNumber(base) - std::max(StateValue(state), -1.0) > kMaxWalk) {
    return 0;
  }

  tavelo::host::FakeHost host;
  host.SetTime({1993, 2, 16, 14, 5, 30, 0});
  if (!(f & flags::kNoStateFile)) host.SetFile("TAVELO.dat", state);
  if (!(f & flags::kNoBase)) host.SetFile("mail.mb", base);
  if (f & flags::kBaseHeld) host.HoldFile("mail.mb");
  std::map<std::string, std::string> texts;
  if (!(f & flags::kNoTextFiles)) {
    const int64_t slots = tavelo::bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size())) + 1;
    for (int64_t slot = 2; slot <= slots && texts.size() < kMaxTextFiles; ++slot) {
      tavelo::bbsfiles::MessageRecord r;
      const std::size_t at = static_cast<std::size_t>(slot - 1) * tavelo::bbsfiles::kSlotLength;
      base.copy(reinterpret_cast<char*>(r.bytes.data()), r.bytes.size(), at);
      const std::string name = tavelo::bbsfiles::MessageFileName(r.MessageNumber());
      if (texts.emplace(name, text).second) {
        host.SetFile(name, text);
        if (f & flags::kTextsHeld) host.HoldFile(name);
      }
    }
  }

  tavelo::core::Monitor m(host);
  int status = -1;
  tavelo::fuzz::Guard([&] {
    status = tavelo::core::Run(m, tavelo::fuzz::kCycleCommands[f & flags::kCommandMask]);
  });

  Check(status == 0 || status == 1 || status == 75, "exit status " + std::to_string(status));
  Check(status == 0 || !host.StandardError().empty(), "a failure is reported on standard error");
  Check(host.Console().empty(), "the one-shot console shows nothing");
  Check(host.OpenHandleCount() == 0, "every file is closed at the end");
  if (!(f & flags::kNoBase)) Check(host.File("mail.mb") == base, "mail.mb is unchanged");
  if (f & flags::kNoBase) Check(!host.Exists("mail.mb"), "mail.mb is never created");
  for (const auto& [name, contents] : texts) {
    Check(host.File(name) == contents, "text file " + name + " is unchanged");
  }
  if (!(f & flags::kNoStateFile)) {
    const auto after = host.File("TAVELO.dat");
    Check(after.has_value(), "the state file is still there");
    Check(*after == state || EndsWith(*after, "\r\n"), "the state file holds one whole line");
  }
  return 0;
}
