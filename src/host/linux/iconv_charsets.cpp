#include "host/linux/iconv_charsets.h"

#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <cerrno>
#include <cstring>

namespace tavelo::host {

namespace {

constexpr char kSupported[] =
    "the monitor reads UTF-8 and sets of one byte a character with ASCII below 80h, such as "
    "CP437, CP850, CP866, ISO-8859-1";

// An iconv descriptor from a set to UTF-8, closed with it.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open's failure is (iconv_t)-1, a pointer made of an integer.
  bool ok() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  }

  // `in` converted alone, from the initial state, with whatever the set
  // keeps back for a following character given out at its end. False when
  // iconv refuses it: *incomplete says whether for want of more bytes.
  bool Convert(std::string_view in, std::string* out, bool* incomplete) {
    out->clear();
    *incomplete = false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    char* from = const_cast<char*>(in.data());
    std::size_t fromLeft = in.size();
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    if (iconv(cd_, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1)) {
      *incomplete = errno == EINVAL;
      return false;
    }
    if (iconv(cd_, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1)) return false;
    out->assign(buffer, static_cast<std::size_t>(to - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

// Whether a terminal shows a code point in one column: wcwidth in the
// C.UTF-8 locale, set for this thread alone (the program's own locale
// stays "C"). Where that locale is missing, every character counts as one.
class Columns {
 public:
  Columns() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
  ~Columns() {
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

  bool One(char32_t cp) const {
    if (locale_ == static_cast<locale_t>(0)) return true;
    const locale_t before = uselocale(locale_);
    const int width = wcwidth(static_cast<wchar_t>(cp));
    uselocale(before);
    return width == 1;
  }

 private:
  locale_t locale_;
};

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::optional<BoardCharset> BoardCharsetNamed(std::string_view name, std::string* problem) {
  const std::string upper = Upper(name);
  if (upper.empty()) {
    // iconv would take "" for the locale's own set.
    *problem = "no character set named";
    return std::nullopt;
  }
  Converter converter(upper);
  if (!converter.ok()) {
    *problem = errno == EINVAL ? std::string(
                                     "glibc's iconv knows no such character set (iconv "
                                     "--list names those it knows)")
                               : std::string("iconv cannot open it (") + std::strerror(errno) + ")";
    return std::nullopt;
  }
  std::string out;
  bool incomplete = false;
  bool severalBytes = false;
  bool ascii = true;
  BoardCharset::HighBytes high{};
  const Columns columns;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const bool converted = converter.Convert(std::string_view(&byte, 1), &out, &incomplete);
    if (!converted && incomplete) severalBytes = true;
    if (b < 0x80) {
      if (!converted || out != std::string_view(&byte, 1)) ascii = false;
      continue;
    }
    const int32_t cp = converted ? SingleCodePoint(out) : -1;
    if (cp < 0) continue;  // no character, or several: "." on a terminal, U+FFFD in UTF-8
    ByteCharacter& c = high[static_cast<std::size_t>(b - 0x80)];
    c.size = static_cast<uint8_t>(out.size());
    out.copy(c.utf8.data(), c.utf8.size());
    c.oneColumn = columns.One(static_cast<char32_t>(cp));
  }
  if (severalBytes) {
    // UTF-8 under whatever name iconv gives it: characters of two, three
    // and four bytes come out as they went in.
    constexpr std::string_view kSample = "A\xc3\xa4\xe2\x82\xac\xf0\x9d\x84\x9e";
    if (ascii && converter.Convert(kSample, &out, &incomplete) && out == kSample) {
      return BoardCharset::Utf8(upper);
    }
    *problem = std::string("it has characters of several bytes; ") + kSupported;
    return std::nullopt;
  }
  if (!ascii) {
    *problem = std::string("its bytes below 80h are not ASCII; ") + kSupported;
    return std::nullopt;
  }
  return BoardCharset::SingleByte(upper, high);
}

const BoardCharset& DefaultBoardCharset() {
  static const BoardCharset kDefault = [] {
    std::string ignored;
    return BoardCharsetNamed("CP437", &ignored).value_or(BoardCharset());
  }();
  return kDefault;
}

}  // namespace tavelo::host
