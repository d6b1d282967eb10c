// make_bench_board: writes the benchmark's full board (mail.mb, the message
// text files and TAVELO.dat) into a directory, from a fixed seed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_board.h"

namespace {

// Goes to standard output with status 0 for --help, and to standard error with status 2 when the
// arguments cannot be used. The 60000 written here is kMostFullSlots, so the two must change
// together.
constexpr char kHelp[] =
    "Usage: make_bench_board [--slots N] [--seed S] [--empty-slots PERMILLE] [--state-newest]\n"
    "                        [--force] DIRECTORY\n"
    "\n"
    "Writes a full BBS board into DIRECTORY (made when missing): mail.mb of N\n"
    "slots (default 32000) with ascending message numbers from 1, about 3% of\n"
    "them removed, about 1% of the records of size 0, some held, the last\n"
    "record cut to 471 bytes; one text file per message of size above 0; and\n"
    "TAVELO.dat holding 0, or the newest number with --state-newest.\n"
    "The same N and S always give the same files.\n"
    "\n"
    "  --empty-slots PERMILLE  about PERMILLE of 1000 slots emptied by the BBS (all\n"
    "                          zeros); needed above 60000 slots, since message numbers\n"
    "                          have 16 bits (100 lets 70000 slots hold them)\n"
    "  --force  overwrite a directory that already holds mail.mb or TAVELO.dat\n"
    "  --help   show this text\n";

// Slots that ascending 16-bit message numbers fill without empty ones, with
// room to spare for the removed numbers; and the most slots of any board.
constexpr int kMostFullSlots = 60000;
constexpr int kMostSlots = 1000000;

// Takes the text only when all of it is one decimal number within lo..hi: "12x" stops at the x and
// "" has no digits, so both fail. On failure *out keeps its old value.
bool ParseNumber(const char* text, long long lo, long long hi, long long* out) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // strtoll clamps an overflowing number to the ends of long long; the callers' bounds lie inside
  // those ends, so the range test refuses it without a look at errno.
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tavelo::bench::BenchBoardOptions options;
  bool force = false;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long long v = 0;
    if (a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--state-newest") {
      options.stateNewest = true;
    } else if ((a == "--slots" || a == "--seed" || a == "--empty-slots") && i + 1 < argc) {
      const bool slots = a == "--slots";
      const bool empty = a == "--empty-slots";
      // At most 999 per mille, so a board of nothing but empty slots cannot be asked for.
      const long long highest = slots ? kMostSlots : empty ? 999 : (1LL << 62);
      // The ++i steps onto the value, so the message below names the option from a and the value
      // from argv[i]. Slot 1 is the base's header, hence at least 2 slots.
      if (!ParseNumber(argv[++i], slots ? 2 : 0, highest, &v)) {
        std::fprintf(stderr, "make_bench_board: bad value for %s: %s\n", a.c_str(), argv[i]);
        return 2;
      }
      if (slots) {
        options.slots = static_cast<int>(v);
      } else if (empty) {
        options.emptySlotsPerMille = static_cast<int>(v);
      } else {
        options.seed = static_cast<uint64_t>(v);
      }
    } else if (a.empty() || a[0] == '-' || dir != nullptr) {
      // An option that needs a value but comes last also ends here, since the branch above wants a
      // following argument.
      std::fputs(kHelp, stderr);
      return 2;
    } else {
      dir = argv[i];
    }
  }
  if (dir == nullptr) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  // Tested after the loop because the options may come in either order: --slots 70000 alone is
  // refused, with --empty-slots 100 it passes.
  if (options.slots > kMostFullSlots && options.emptySlotsPerMille == 0) {
    std::fprintf(stderr,
                 "make_bench_board: more than %d slots need --empty-slots: message numbers have "
                 "16 bits\n",
                 kMostFullSlots);
    return 2;
  }
  // Only the last of the three steps is given the directory, so an exception while making or
  // rendering the board ends the run with status 1 before WriteBoard is called.
  try {
    tavelo::tools::Board board = tavelo::bench::MakeBenchBoard(options);
    tavelo::tools::BoardFiles files = tavelo::tools::RenderBoard(board);
    tavelo::tools::WriteBoard(files, dir, force);
    std::printf("%s: %d slots, %zu messages, %zu text files, newest number %u\n", dir,
                options.slots, board.messages.size(), files.texts.size(),
                static_cast<unsigned>(board.messages.back().record.MessageNumber()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_board: %s\n", e.what());
    return 1;
  }
  return 0;
}
