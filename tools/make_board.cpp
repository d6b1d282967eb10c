// make_board: builds a BBS directory (mail.mb, the message text files and
// TAVELO.dat) from a board description such as tools/demo-board.txt.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board_file.h"

namespace {

// The help text follows "Usage: " and the program's name as it was called
// (make_board in a build tree, tavelo-make-board when installed).
constexpr char kHelp[] =
    " [--force] DESCRIPTION DIRECTORY\n"
    "\n"
    "Builds a BBS directory from a board description (the format is in\n"
    "tavelo-make-board(1) and tools/demo-board.txt): DIRECTORY/mail.mb, one text\n"
    "file per message named by its number, and DIRECTORY/TAVELO.dat. The\n"
    "directory is made when missing.\n"
    "\n"
    "  --force  overwrite a directory that already holds mail.mb or TAVELO.dat\n"
    "  --help   show this text\n";

// The name the program was called by, for its help and its messages.
const char* ProgramName(const char* argv0) {
  const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
  return slash ? slash + 1 : (argv0 && *argv0 ? argv0 : "make_board");
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = ProgramName(argc > 0 ? argv[0] : nullptr);
  bool force = false;
  const char* args[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("Usage: %s%s", name, kHelp);
      return 0;
    }
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (n < 2) {
      args[n++] = argv[i];
    } else {
      n = 3;
    }
  }
  if (n != 2) {
    std::fprintf(stderr, "Usage: %s%s", name, kHelp);
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", name, args[0]);
    return 1;
  }
  std::ostringstream description;
  description << in.rdbuf();
  try {
    tavelo::tools::Board board = tavelo::tools::ParseBoard(description.str());
    tavelo::tools::WriteBoard(tavelo::tools::RenderBoard(board), args[1], force);
  } catch (const tavelo::tools::BoardError& e) {
    std::fprintf(stderr, "%s: %s: %s\n", name, args[0], e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  return 0;
}
