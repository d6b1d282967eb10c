// make_board: builds a BBS directory (mail.mb, the message text files and
// TAVELO.dat) from a board description such as tools/demo-board.txt.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board_file.h"

namespace {

constexpr char kHelp[] =
    "Usage: make_board [--force] DESCRIPTION DIRECTORY\n"
    "\n"
    "Builds a BBS directory from a board description (see tools/demo-board.txt\n"
    "for the format): DIRECTORY/mail.mb, one text file per message named by its\n"
    "number, and DIRECTORY/TAVELO.dat. The directory is made when missing.\n"
    "\n"
    "  --force  overwrite a directory that already holds mail.mb or TAVELO.dat\n"
    "  --help   show this text\n";

}  // namespace

int main(int argc, char** argv) {
  bool force = false;
  const char* args[2] = {nullptr, nullptr};
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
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
    std::fputs(kHelp, stderr);
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_board: cannot read %s\n", args[0]);
    return 1;
  }
  std::ostringstream description;
  description << in.rdbuf();
  try {
    tavelo::tools::Board board = tavelo::tools::ParseBoard(description.str());
    tavelo::tools::WriteBoard(tavelo::tools::RenderBoard(board), args[1], force);
  } catch (const tavelo::tools::BoardError& e) {
    std::fprintf(stderr, "make_board: %s: %s\n", args[0], e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_board: %s\n", e.what());
    return 1;
  }
  return 0;
}
