// make_fuzz_seeds: writes the seed inputs of every fuzz target into
// OUTDIR/<target>/, the report and cycle seeds built from a board
// description (tools/demo-board.txt) in the targets' own input framing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_file.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using tavelo::fuzz::EncodeCycle;
using tavelo::fuzz::EncodeReport;

// The name becomes the file name inside a target's directory and the bytes become the whole file.
// Names must differ within one target's list, as a later seed of the same name overwrites the
// earlier one.
struct Seed {
  std::string name;
  std::string bytes;
};

// Creates missing parent directories too. Files of the same name are replaced, while files left by
// seeds since renamed or dropped stay in the directory.
void WriteSeeds(const fs::path& dir, const std::vector<Seed>& seeds) {
  fs::create_directories(dir);
  for (const Seed& s : seeds) {
    std::ofstream out(dir / s.name, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
    // A failed open leaves the stream in a failed state that write does not clear, so this one
    // test covers the open as well.
    if (!out) throw std::runtime_error("cannot write " + (dir / s.name).string());
  }
}

// The explicit length keeps NUL bytes, at which construction from a bare literal would stop. The
// count must be kept in step with the literal by hand.
std::string S(const char* bytes, std::size_t n) { return std::string(bytes, n); }

std::vector<Seed> OptionSeeds() {
  return {{"empty", ""},
          {"log-then-single", "/O:LOG.TXT /S"},
          {"lower-case", "  /h2 /m:15 /o:c:/sys/log"},
          {"printer-name", "/o:lpt1"},
          {"minute-at-end", "/F /PH /M:5"},
          {"run-together", "/F/H/PH/S/O:"},
          {"twice", "/M:10 /M:20 /O:A /O:B"},
          {"blanks-kept", "   /O:log   "},
          {"cr-inside", S("/S\r/O:LOG", 9)},
          {"high-bytes", "/O:\xe4\xf6\xfc.TXT /H"}};
}

// The target takes the whole file as its text, so these have no framing. Seeds with "&" end after
// the checks on error number and finiteness; only the others can reach the comparison with "X"
// appended.
std::vector<Seed> NumberSeeds() {
  return {{"empty", ""},
          {"blanks", "  42"},
          {"trailing", "42X"},
          {"minus", "-3"},
          {"exp-e", "1E2"},
          {"exp-d", "1d2"},
          {"point", ".5"},
          {"two-points", "3.5.1"},
          {"hex", "&H1F"},
          {"octal", "&O17"},
          {"amp-digits", "&17"},
          {"int-mark", "12%"},
          {"int-mark-big", "70000%"},
          {"int-mark-real", "1.5%"},
          {"long-mark", "123456&"},
          {"too-big", "1E309"},
          {"tiny", "1E-400"},
          {"hash", "41#"},
          {"state-line", "41 ok"},
          {"inner-blanks", S(" 1\t2\r\n3", 8)},
          {"many-digits", "123456789012345678901234567890"},
          {"lone-sign", "-"}};
}

// The literals are split after the leading byte because an octal escape takes up to three digits:
// "\0" joined to "12" would become the single byte \012, a line feed, instead of a NUL and two
// digits.
std::vector<Seed> LineSeeds() {
  // The first byte chooses the sharing mode of the open.
  return {{"crlf-unended", S("\0"
                             "12\r\n34",
                             7)},
          {"lf-only", S("\1"
                        "a\nb\nc\n",
                        7)},
          {"ctrl-z", S("\0"
                       "one\r\n\x1a"
                       "two\r\n",
                       12)},
          {"nul-inside", S("\0"
                           "a\0b\r\n\0\r\n",
                           9)},
          {"empty-lines", S("\1"
                            "\r\n\r\n\r\n",
                            7)},
          {"lf-cr", S("\0"
                      "x\n\ry\r\n\r\r",
                      9)},
          {"cr-alone", S("\0"
                         "\r",
                         2)},
          {"cr-nul-lf", S("\0"
                          "a\r\0\nb",
                          6)},
          {"empty-file", S("\0", 1)},
          {"long-line", S("\0", 1) + std::string(33000, 'A') + "\r\nB"}};
}

// Every line, the last included, ends in CR LF: lines "a" and "bc" give 7 bytes. No lines give an
// empty text.
std::string TextOf(const tavelo::tools::BoardMessage& m) {
  std::string t;
  for (const std::string& l : m.lines) t += l + "\r\n";
  return t;
}

// The report framing puts no length in front of the record, so a record followed by text must go
// out in full; otherwise the text's first bytes would be read as the record's end.
std::string RecordBytes(const tavelo::bbsfiles::MessageRecord& r) {
  return std::string(r.bytes.begin(), r.bytes.end());
}

// The board must hold at least one message, because the special cases after the loop are built
// from the first.
std::vector<Seed> ReportSeeds(const tavelo::tools::Board& board) {
  namespace f = tavelo::fuzz::report_flags;
  std::vector<Seed> seeds;
  // Each message once, the flags walking through the options.
  const uint8_t flagSets[] = {0,
                              1,
                              2,
                              f::kFormFeed,
                              f::kHeldOnly,
                              f::kHeaderDue | 2,
                              f::kPrinter,
                              f::kPrinter | f::kFormFeed | 1};
  std::size_t i = 0;
  for (const auto& m : board.messages) {
    // A copy, since the board is const and the size may be filled in below.
    tavelo::bbsfiles::MessageRecord r = m.record;
    const std::string text = TextOf(m);
    // A size given in the description is kept even if it disagrees with the text. Otherwise the
    // rendered lines are counted, also for a message without a text file.
    if (!m.sizeGiven) r.SetSize(static_cast<int16_t>(text.size()));
    // The eight sets repeat: the ninth message gets flags 0 again, and a board of three messages
    // uses only the first three sets.
    const uint8_t flags = flagSets[i % std::size(flagSets)];
    seeds.push_back({"demo-" + std::to_string(r.MessageNumber()),
                     EncodeReport(flags, RecordBytes(r), m.hasTextFile ? text : "")});
    ++i;
  }
  const auto& first = board.messages.front();
  tavelo::bbsfiles::MessageRecord damaged = first.record;
  // SetField would cut the text to the width less one and keep a closing zero; SetFieldBytes may
  // fill the whole width. FieldText returns an empty text for such a field. The field must come
  // from this same record, as the setter works out its offset from the record's own bytes.
  damaged.SetFieldBytes(damaged.To(), "ABCDEFG");  // no NUL in To
  seeds.push_back({"to-without-nul", EncodeReport(0, RecordBytes(damaged), TextOf(first))});
  seeds.push_back({"text-missing", EncodeReport(f::kNoTextFile, RecordBytes(first.record), "")});
  seeds.push_back({"text-held", EncodeReport(f::kTextHeld, RecordBytes(first.record), "x\r\n")});
  // The text has to be empty here: anything after the 60 bytes would count as more of the record.
  seeds.push_back({"short-record", EncodeReport(0, RecordBytes(first.record).substr(0, 60), "")});
  return seeds;
}

// Most seeds change one part of the rendered board and keep the rest. State and text are
// length-prefixed, so either one above 65535 bytes makes the encoder throw; the base comes last
// and has no such limit.
std::vector<Seed> CycleSeeds(const tavelo::tools::Board& board) {
  namespace f = tavelo::fuzz::cycle_flags;
  const tavelo::tools::BoardFiles files = tavelo::tools::RenderBoard(board);
  const std::string& base = files.base;
  // The framing has room for one text, shared by all messages, so the first file's contents stand
  // for them all.
  const std::string text = files.texts.empty() ? "" : files.texts.front().second;
  const std::string& state = files.state;
  std::vector<Seed> seeds;
  // The command number sits in the lowest three bits, so c serves as the flags byte unchanged: 2
  // picks "/S /H2 /F /O:LOG" and sets no other flag.
  for (uint8_t c = 0; c <= f::kCommandMask; ++c) {
    seeds.push_back({"demo-command-" + std::to_string(c), EncodeCycle(c, state, text, base)});
  }
  seeds.push_back({"state-41-ok", EncodeCycle(0, "1041 ok\r\n", text, base)});
  seeds.push_back({"state-not-a-number", EncodeCycle(0, "abc\r\n", text, base)});
  seeds.push_back({"state-blank-first", EncodeCycle(0, " 1043\r\n", text, base)});
  seeds.push_back({"state-negative", EncodeCycle(0, "-5\r\n", text, base)});
  seeds.push_back({"state-empty", EncodeCycle(0, "", text, base)});
  seeds.push_back({"state-too-big", EncodeCycle(0, "1E400\r\n", text, base)});
  seeds.push_back({"state-missing", EncodeCycle(f::kNoStateFile, "", text, base)});
  seeds.push_back({"base-missing", EncodeCycle(f::kNoBase, state, text, "")});
  // Differs from base-missing only in the flag, which separates a base of zero length from no
  // base.
  seeds.push_back({"base-empty", EncodeCycle(0, state, text, "")});
  // A base shorter than a slot: its probe reads the header's bytes 4 and 5
  // as the top number; a state just below it keeps the walk short.
  const int headerTop = static_cast<uint8_t>(base[4]) | (static_cast<uint8_t>(base[5]) << 8);
  // Header bytes 0x13 0x04 give 0x0413 = 1043, so the state is "1038". The 300 bytes kept hold no
  // whole 512-byte slot.
  seeds.push_back({"base-short", EncodeCycle(0, std::to_string(headerTop - 5) + "\r\n", text,
                                             base.substr(0, 300))});
  // Integer division drops a partial last slot: 1300 bytes become 1024.
  seeds.push_back(
      {"base-whole-slots", EncodeCycle(0, state, text, base.substr(0, base.size() / 512 * 512))});
  seeds.push_back({"base-held", EncodeCycle(f::kBaseHeld, state, text, base)});
  seeds.push_back({"texts-held", EncodeCycle(f::kTextsHeld, state, text, base)});
  seeds.push_back({"texts-missing", EncodeCycle(f::kNoTextFiles, state, text, base)});
  return seeds;
}

}  // namespace

// Requests as the page and scripts send them, and some a hostile client
// sends.
std::vector<Seed> WebSeeds() {
  namespace f = tavelo::fuzz::web_flags;
  using tavelo::fuzz::WebInput;
  const std::string bearer = std::string("Bearer ") + tavelo::fuzz::kWebToken;
  const std::string origin = "http://127.0.0.1:8787";
  const std::string host = "127.0.0.1:8787";
  // The input is filled by position: flags, path, query, Authorization, Cookie, Origin, Host,
  // Last-Event-ID, body. All but the first are strings, so reordering WebInput's members would
  // still compile but put values in the wrong parts.
  struct Named {
    const char* name;
    WebInput input;
  };
  // The low two flag bits pick the method, so 1 is POST. The target also stores the body on its
  // board and parses it as a token file, which is why some GET seeds have one; likewise the query
  // is also tried as a listening address. The session cookie is the hex of bytes 0 to 15, the
  // start of CountingRandom's first fill, so it depends on that generator. The last event number
  // is 2^64 - 1, the largest that fits.
  const Named kRequests[] = {
      {"page-without-session", {0, "/", "", "", "", "", host, "", ""}},
      {"status-by-token", {0, "/api/status", "", bearer, "", "", host, "", ""}},
      {"hold-by-token", {1 | f::kServe, "/api/hold", "", bearer, "", "", host, "", ""}},
      {"hold-by-cookie",
       {1 | f::kServe | f::kLogIn, "/api/hold", "", "",
        "tavelo_session=000102030405060708090a0b0c0d0e0f", origin, host, "", ""}},
      {"release-busy-monitor", {1, "/api/release", "", bearer, "", "", host, "", ""}},
      {"events-resumed", {0, "/events", "", bearer, "", "", host, "run.1", ""}},
      {"reports-page", {0, "/api/reports", "before=2&limit=1", bearer, "", "", host, "", ""}},
      {"log-search", {f::kServe, "/api/log", "page=0&q=BID%24", bearer, "", "", host, "", ""}},
      {"log-on-printer", {f::kPrinter, "/api/log", "page=1", bearer, "", "", host, "", ""}},
      {"traffic", {f::kServe, "/api/traffic", "", bearer, "", "", host, "", ""}},
      {"login-form",
       {1, "/login", "", "", "", origin, host, "",
        std::string("token=") + tavelo::fuzz::kWebToken}},
      {"login-wrong",
       {1 | f::kTls, "/login", "note=failed", "", "", "https://evil.example", host, "",
        "token=guess"}},
      {"escaped-dot-dot", {0, "/assets/%2e%2e/app.js", "", "", "", "", host, "", ""}},
      {"another-host", {0, "/login", "", "", "", "", "evil.example:8787", "", ""}},
      {"hostile-subject",
       {0, "/api/reports", "limit=500", bearer, "", "", host, "",
        "<img src=x onerror=alert(1)>\x1b[2J"}},
      {"listen-address",
       {0, "/api/status", "[::ffff:127.0.0.1]:8787", "bearer  x", "a=1; b", "null", "",
        "run.18446744073709551615", "  0123456789abcdef0123456789abcdef\n"}},
  };
  std::vector<Seed> seeds;
  for (const Named& r : kRequests) seeds.push_back({r.name, tavelo::fuzz::EncodeWeb(r.input)});
  return seeds;
}

// Returns 2 for wrong usage and 1 for a failure, whose message goes to stderr. Directories written
// before a failure remain.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: make_fuzz_seeds BOARD_DESCRIPTION OUTDIR\n", stderr);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream description;
    description << in.rdbuf();
    // Inserting the buffer does not change the state of in, so this tests the open. An empty file
    // passes and reaches ParseBoard as an empty text.
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const tavelo::tools::Board board = tavelo::tools::ParseBoard(description.str());
    const fs::path out = argv[2];
    // Each list is built completely before its directory is touched. The framings differ, so a
    // seed is meaningful only to the target its directory is named for.
    WriteSeeds(out / "options", OptionSeeds());
    WriteSeeds(out / "text_to_number", NumberSeeds());
    WriteSeeds(out / "line_input", LineSeeds());
    WriteSeeds(out / "report", ReportSeeds(board));
    WriteSeeds(out / "cycle", CycleSeeds(board));
    WriteSeeds(out / "web_request", WebSeeds());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
