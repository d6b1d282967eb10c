/*
 * Turns a line-based board description into the files of a BBS directory in three steps.
 * ParseBoard fills a Board, RenderBoard lays it out as strings in memory, and only WriteBoard
 * touches the disk. Widths and number ranges are checked while parsing, where the line is still
 * known for the BoardError; RenderBoard relies on them and does not check again.
 */
#include "board_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tavelo::tools {

namespace {

using bbsfiles::MessageRecord;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The whole value must be one decimal number. from_chars stops at the first character it cannot
// use, so "12x" leaves p short of end, and a number too big for long is reported through ec.
long ParseNumber(int line, const std::string& value, long low, long high) {
  long n = 0;
  const char* end = value.data() + value.size();
  auto [p, ec] = std::from_chars(value.data(), end, n);
  if (ec != std::errc() || p != end || value.empty()) {
    throw BoardError(line, "not a number: \"" + value + "\"");
  }
  // Both limits are themselves allowed. Callers pass limits that fit the type they cast the result
  // to, so those casts lose nothing.
  if (n < low || n > high) {
    throw BoardError(line,
                     value + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  }
  return n;
}

// One byte of the field is always left over: a field 7 bytes wide takes 6 characters at most.
void SetText(int line, MessageRecord& r, MessageRecord::Field f, const std::string& value) {
  if (static_cast<int>(value.size()) > f.width - 1) {
    throw BoardError(line, "\"" + value + "\" is longer than " + std::to_string(f.width - 1) +
                               " characters");
  }
  r.SetField(f, value);
}

// The count must match exactly, so a time of 845 has to be given as 0845. Only digits are checked,
// not whether they form a real date or time.
void SetDigits(int line, MessageRecord& r, MessageRecord::Field f, const std::string& value,
               size_t digits) {
  bool ok = value.size() == digits && std::all_of(value.begin(), value.end(),
                                                  [](unsigned char c) { return std::isdigit(c); });
  if (!ok) throw BoardError(line, "\"" + value + "\" is not " + std::to_string(digits) + " digits");
  r.SetField(f, value);
}

}  // namespace

Board ParseBoard(const std::string& description) {
  Board board;
  std::istringstream in(description);
  std::string raw;
  int line = 0;
  // Null until the first "message" line. That splits the description in two: board settings must
  // come before it, and later keys go to the latest message.
  BoardMessage* msg = nullptr;
  bool inText = false;
  long lastNumber = -1;
  while (std::getline(in, raw)) {
    ++line;
    // getline removes only the LF, so the CR of a CR LF description would otherwise end up in the
    // values.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (inText && !raw.empty() && raw[0] == '|') {
      std::string text = raw.substr(1);
      // Only one blank after the bar is dropped, so further ones stay as indentation. A bar alone
      // gives an empty text line.
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      msg->lines.push_back(text);
      continue;
    }
    // Any line without a bar closes the text, even a blank one or a comment. More bar lines then
    // need another "text" key, which adds to the lines already there.
    inText = false;
    if (raw.empty() || raw[0] == '#') continue;
    // Splits at the first blank only, so a subject may hold blanks. A key without a blank gets an
    // empty value.
    size_t blank = raw.find(' ');
    std::string key = Lower(raw.substr(0, blank));
    std::string value = blank == std::string::npos ? "" : raw.substr(blank + 1);

    if (key == "message") {
      long number = ParseNumber(line, value, 1, 65535);
      if (number <= lastNumber) throw BoardError(line, "message numbers must ascend");
      lastNumber = number;
      board.messages.emplace_back();
      // Taken anew after each emplace_back, since growing the vector may move the messages and
      // leave an older pointer dangling.
      msg = &board.messages.back();
      msg->record.SetMessageNumber(static_cast<uint16_t>(number));
      continue;
    }
    if (msg == nullptr) {
      if (key == "hold-counter") {
        board.holdCounter = static_cast<uint16_t>(ParseNumber(line, value, 0, 65535));
      } else if (key == "header") {
        // RenderBoard copies this data without checking its length, so the limit must hold here.
        if (value.size() > 7) throw BoardError(line, "the header data is 7 bytes at most");
        board.headerData = value;
      } else if (key == "state") {
        board.state = value;
      } else {
        throw BoardError(line, "unknown board setting \"" + key + "\"");
      }
      continue;
    }
    MessageRecord& r = msg->record;
    if (key == "type") {
      if (value.size() != 1) throw BoardError(line, "the type is one letter");
      r.SetTypeLetter(static_cast<uint8_t>(value[0]));
    } else if (key == "status") {
      r.SetStatus(static_cast<uint8_t>(ParseNumber(line, value, 0, 255)));
    } else if (key == "to") {
      SetText(line, r, r.To(), value);
    } else if (key == "from") {
      SetText(line, r, r.From(), value);
    } else if (key == "at") {
      SetText(line, r, r.AtBbs(), value);
    } else if (key == "date") {
      SetDigits(line, r, r.Date(), value, 6);
    } else if (key == "time") {
      SetDigits(line, r, r.Time(), value, 4);
    } else if (key == "refdate") {
      SetDigits(line, r, r.ReferenceDate(), value, 6);
    } else if (key == "reftime") {
      SetDigits(line, r, r.ReferenceTime(), value, 4);
    } else if (key == "subject") {
      SetText(line, r, r.Subject(), value);
    } else if (key == "bid") {
      SetText(line, r, r.Bid(), value);
    } else if (key == "hier") {
      SetText(line, r, r.Hier(), value);
    } else if (key == "read") {
      r.SetReadCount(static_cast<int16_t>(ParseNumber(line, value, -32768, 32767)));
    } else if (key == "stamp") {
      r.SetStampNumber(static_cast<int16_t>(ParseNumber(line, value, -32768, 32767)));
    } else if (key == "size") {
      r.SetSize(static_cast<int16_t>(ParseNumber(line, value, -32768, 32767)));
      // Lets RenderBoard tell a given size, even 0, from one it has to work out.
      msg->sizeGiven = true;
    } else if (key == "text") {
      inText = true;
      msg->hasTextFile = true;
    } else if (key == "no-text-file") {
      msg->hasTextFile = false;
      // Without its lines, a size that is not given comes out as 0. A later "text" key turns the
      // file on again.
      msg->lines.clear();
    } else {
      throw BoardError(line, "unknown message field \"" + key + "\"");
    }
  }
  return board;
}

BoardFiles RenderBoard(const Board& board) {
  BoardFiles files;
  bbsfiles::BaseHeader header;
  std::copy(board.headerData.begin(), board.headerData.end(), header.bytes.begin());
  header.SetHoldCounter(board.holdCounter);
  files.base.assign(bbsfiles::kSlotLength, '\0');
  std::copy(header.bytes.begin(), header.bytes.end(), files.base.begin());

  for (size_t i = 0; i < board.messages.size(); ++i) {
    const BoardMessage& m = board.messages[i];
    std::string text;
    for (const std::string& l : m.lines) text += l + "\r\n";
    // A copy, so that filling in the size leaves the caller's board unchanged.
    MessageRecord record = m.record;
    // The size counts the CR LF of each line, so the single line "one" gives 5. The cap is the
    // largest value of int16_t; a longer text would not fit the cast.
    if (!m.sizeGiven) record.SetSize(static_cast<int16_t>(std::min<size_t>(text.size(), 32767)));
    std::string slot(record.bytes.begin(), record.bytes.end());
    // Only slots with another one after them are filled up: two messages give 512 + 512 + 471 =
    // 1495 bytes.
    if (i + 1 < board.messages.size()) slot.resize(bbsfiles::kSlotLength, '\0');
    files.base += slot;
    if (m.hasTextFile) {
      files.texts.emplace_back(bbsfiles::MessageFileName(record.MessageNumber()), text);
    }
  }
  // Asks whether a state line was given, not whether it has content: a bare "state" key writes an
  // empty line.
  if (board.state) {
    files.state = *board.state + "\r\n";
  } else {
    // The derived state is the number just before the first message: 7 gives 6, and an empty board
    // gives 0.
    long first = board.messages.empty() ? 1 : board.messages.front().record.MessageNumber();
    files.state = std::to_string(first - 1) + "\r\n";
  }
  return files;
}

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the check has to come after it to catch a late
  // write error. A failed open ends up in the same check.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void WriteBoard(const BoardFiles& files, const std::filesystem::path& dir, bool overwrite) {
  std::filesystem::create_directories(dir);
  // Runs before the first write, so a refused directory keeps its files as they were. Lower makes
  // MAIL.MB count as well where file names are case-sensitive.
  if (!overwrite) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::string name = Lower(entry.path().filename().string());
      if (name == "mail.mb" || name == "tavelo.dat") {
        throw std::runtime_error(dir.string() + " already holds " +
                                 entry.path().filename().string() +
                                 " (give --force to overwrite it)");
      }
    }
  }
  WriteFile(dir / bbsfiles::kBaseFileName, files.base);
  for (const auto& [name, text] : files.texts) WriteFile(dir / name, text);
  WriteFile(dir / "TAVELO.dat", files.state);
}

}  // namespace tavelo::tools
