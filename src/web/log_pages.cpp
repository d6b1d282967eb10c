/*
 * Cuts one page out of a log that can only be read from start to end, counting pages back from the
 * newest line. Each line is converted to its web text first, and both the search and the page use
 * that text. Read picks one of two strategies by the page's depth, and LogPageJson writes the
 * result.
 */
#include "web/log_pages.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "web/json.h"

namespace tavelo::web {

namespace {

// Changes only the bytes A to Z, so multi-byte UTF-8 sequences stay whole.
std::string FoldAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// A negative page becomes 0. foldedQuery_ is made from query_, which works because query_ is
// declared before it.
LogPager::LogPager(int64_t page, std::string query, BoardCharset charset)
    : page_(page < 0 ? 0 : page),
      query_(std::move(query)),
      foldedQuery_(FoldAscii(query_)),
      charset_(std::move(charset)) {}

bool LogPager::Matches(const std::string& text) const {
  return foldedQuery_.empty() || FoldAscii(text).find(foldedQuery_) != std::string::npos;
}

LogPage LogPager::Read(const LogReader& read) const {
  LogPage result;
  result.page = page_;
  result.query = query_;
  int64_t lineNumber = 0;
  int64_t matches = 0;
  const int64_t keep = (page_ + 1) * kPageLines;

  if (page_ < kOneReadPages) {
    // One read: the last `keep` matching lines, of which the page is the
    // first kPageLines (or fewer, at the start of the log).
    std::deque<LogLine> last;
    read([&](std::string_view bytes) {
      ++lineNumber;
      std::string text = WebLine(bytes, charset_);
      if (!Matches(text)) return;
      ++matches;
      last.push_back({lineNumber, std::move(text)});
      if (static_cast<int64_t>(last.size()) > keep) last.pop_front();
    });
    result.total = matches;
    // With 250 matches, page 1 covers matches 50 to 149 and page 2, the last, 0 to 49. For page 3
    // pageEnd is -50, so the loop does not run.
    const int64_t pageEnd = matches - page_ * kPageLines;  // one past the page's last match
    const int64_t pageStart = std::max<int64_t>(0, pageEnd - kPageLines);
    // The match number of the deque's front, which turns match numbers into indexes.
    const int64_t firstKept = matches - static_cast<int64_t>(last.size());
    for (int64_t i = pageStart; i < pageEnd; ++i) {
      result.lines.push_back(std::move(last[static_cast<size_t>(i - firstKept)]));
    }
  } else {
    read([&](std::string_view bytes) {
      if (Matches(WebLine(bytes, charset_))) ++matches;
    });
    result.total = matches;
    const int64_t pageEnd = matches - page_ * kPageLines;
    const int64_t pageStart = std::max<int64_t>(0, pageEnd - kPageLines);
    // A page past the oldest match needs no second read.
    if (pageEnd > 0) {
      int64_t match = 0;
      read([&](std::string_view bytes) {
        ++lineNumber;
        std::string text = WebLine(bytes, charset_);
        if (!Matches(text)) return;
        if (match >= pageStart && match < pageEnd)
          result.lines.push_back({lineNumber, std::move(text)});
        ++match;
      });
    }
  }
  // Rounds up: 250 matches make 3 pages, and none make 0.
  result.pages = (matches + kPageLines - 1) / kPageLines;
  return result;
}

std::string LogPageJson(const LogPage& page) {
  JsonWriter w;
  w.BeginObject();
  w.Key("page").Int(page.page);
  w.Key("pages").Int(page.pages);
  w.Key("total").Int(page.total);
  w.Key("query").String(page.query);
  w.Key("lines").BeginArray();
  for (const LogLine& line : page.lines) {
    w.BeginObject().Key("n").Int(line.number).Key("text").String(line.text).EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace tavelo::web
