// Texts and numbers: the operations the monitor builds its lines from.
//
// Every operation checks its arguments first and raises before it builds
// anything, so a failing operation leaves the caller's variables as they were.
// Running out of memory while a text is built raises 14.
//
// The number forms in detail:
//
// RealToText. The value is rounded to 16 significant digits. Magnitudes from
// 0.0001 up to below 1E16 are written in fixed form: the sign position (a
// blank or "-"), the integer digits without a leading zero, and a point with
// the fraction digits only when there are any, trailing zeros dropped:
// " 2.5", " .5", "-.25", " 1234567890123456". Other values are written in
// exponent form with "D", the double-precision exponent letter: one digit,
// a point and the remaining digits when there are any, "D", the exponent's
// sign and at least two digits: " 1D+16", "-1.5D-05", " 1.797693134862316D+308".
// Zero is " 0". Infinities and NaN have no text: overflow (6).
//
// Hexadecimal and octal texts ("&H", "&O", "&" and digits) are read as
// integers of the smallest type that holds their digits: a value up to
// FFFF hex (177777 octal) is a 16-bit word read as signed, so "&HFFFF" is -1
// and "&H8000" is -32768; a value up to FFFFFFFF hex is a 32-bit word read as
// signed, so "&H10000" is 65536 and "&HFFFFFFFF" is -1; a larger value is
// overflow (6). The "&" mark asks for the 32-bit reading, so "&HFFFF&" is
// 65535. No digits after the prefix gives 0.
#include "textio/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "textio/errors.h"

namespace tavelo::textio {

namespace {

// Runs a text-building step; an allocation failure becomes error 14.
template <typename F>
auto Building(F&& build) -> decltype(build()) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    Raise(kOutOfTextSpace);
  }
}

void CheckCount(int n) {
  if (n < 0) Raise(kInvalidArgument);
}

// A result of this many bytes must fit in a text.
void CheckResultLength(std::size_t n) {
  if (n > kMaxTextLength) Raise(kInvalidArgument);
}

Text Piece(const Text& t, std::size_t pos, std::size_t n) {
  CheckResultLength(n);
  return Building([&] { return t.substr(pos, n); });
}

bool IsSkipped(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Reads the bytes of a number, skipping blanks, tabs, LFs and CRs wherever
// they stand.
class Scanner {
 public:
  explicit Scanner(const Text& t) : t_(t) {}
  // The next byte that counts (upper-cased), or 0 at the end.
  unsigned char Peek() {
    while (pos_ < t_.size() && IsSkipped(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    return pos_ < t_.size() ? Upper(static_cast<unsigned char>(t_[pos_])) : 0;
  }
  void Take() { ++pos_; }

 private:
  const Text& t_;
  std::size_t pos_ = 0;
};

int DigitValue(unsigned char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < base ? v : -1;
}

// Applies a mark after the number (the scanner stands on it). "%" and "&"
// need a whole number, written without point or exponent, within the 16-bit
// or 32-bit range.
void CheckMark(Scanner& s, bool plainWhole, double value) {
  unsigned char c = s.Peek();
  if (c == '%') {
    if (!plainWhole || value < -32768.0 || value > 32767.0) Raise(kTypeMismatch);
  } else if (c == '&') {
    if (!plainWhole || value < -2147483648.0 || value > 2147483647.0) Raise(kTypeMismatch);
  }
}

// "&H..." / "&O..." / "&digits": the scanner stands after the ampersand.
double ReadRadixNumber(Scanner& s) {
  int base = 8;
  if (s.Peek() == 'H') {
    base = 16;
    s.Take();
  } else if (s.Peek() == 'O') {
    s.Take();
  }
  uint64_t value = 0;
  bool digits = false;
  for (int d; (d = DigitValue(s.Peek(), base)) >= 0; s.Take()) {
    digits = true;
    value = value * base + d;
    if (value > 0xFFFFFFFFu) Raise(kOverflow);
  }
  if (!digits) return 0;
  double as32 = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value)));
  if (s.Peek() == '&') return as32;
  double result = value <= 0xFFFF ? static_cast<double>(static_cast<int16_t>(value)) : as32;
  CheckMark(s, true, result);
  return result;
}

// Sign, digits with one point, exponent: rebuilt into a clean form and
// converted exactly.
double ReadDecimalNumber(Scanner& s) {
  std::string clean;
  bool negative = false;
  if (s.Peek() == '+' || s.Peek() == '-') {
    negative = s.Peek() == '-';
    s.Take();
  }
  bool digits = false, point = false, exponent = false;
  // The decimal order of magnitude of the mantissa, to tell an overflow from
  // an underflow when the conversion is out of range.
  long order = 0;
  bool nonZeroSeen = false;
  for (unsigned char c = s.Peek();; c = s.Peek()) {
    if (c >= '0' && c <= '9') {
      digits = true;
      if (c != '0') nonZeroSeen = true;
      if (!point && nonZeroSeen) ++order;
      if (point && !nonZeroSeen) --order;
      clean += static_cast<char>(c);
    } else if (c == '.' && !point) {
      point = true;
      clean += '.';
    } else {
      break;
    }
    s.Take();
  }
  if (!digits) return 0;
  unsigned char c = s.Peek();
  if (c == 'E' || c == 'D') {
    exponent = true;
    s.Take();
    bool expNegative = false;
    if (s.Peek() == '+' || s.Peek() == '-') {
      expNegative = s.Peek() == '-';
      s.Take();
    }
    long e = 0;
    for (c = s.Peek(); c >= '0' && c <= '9'; s.Take(), c = s.Peek()) {
      if (e < 1000000) e = e * 10 + (c - '0');
    }
    if (expNegative) e = -e;
    order += e;
    clean += 'e';
    clean += std::to_string(e);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (order > 0) Raise(kOverflow);
    value = 0;  // too small to hold: zero
  }
  if (std::isinf(value)) Raise(kOverflow);
  if (negative) value = -value;
  CheckMark(s, !point && !exponent, value);
  return value;
}

// The decimal digits of |v| rounded to 16 significant digits, trailing zeros
// removed, and the exponent of the first digit.
void SignificantDigits(double v, std::string& digits, int& exponent) {
  const double magnitude = std::fabs(v);
  if (magnitude >= 1 && magnitude < 0x1p53 && magnitude == std::floor(magnitude)) {
    // A whole number below 2^53 has at most 16 digits, all of them exact:
    // its integer digits are the 16 significant ones.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(magnitude));
    digits.assign(buf, r.ptr);
    exponent = static_cast<int>(digits.size()) - 1;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(v));
  // buf: d.ddddddddddddddde[+-]xx
  digits.assign(1, buf[0]);
  const char* p = buf + 2;
  while (*p != 'e') digits += *p++;
  exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

const Text& CheckLength(const Text& t) {
  CheckResultLength(t.size());
  return t;
}

Text Concat(const Text& a, const Text& b) {
  CheckResultLength(a.size() + b.size());
  return Building([&] {
    Text r;
    r.reserve(a.size() + b.size());
    r += a;
    r += b;
    return r;
  });
}

Text Chr(int code) {
  if (code < 0 || code > 255) Raise(kInvalidArgument);
  return Building([&] { return Text(1, static_cast<char>(code)); });
}

int Instr(int start, const Text& text, const Text& pattern) {
  if (start <= 0) Raise(kInvalidArgument);
  std::size_t from = static_cast<std::size_t>(start) - 1;
  if (text.empty() || from >= text.size()) return 0;
  if (pattern.empty()) return start;
  std::size_t at = text.find(pattern, from);
  return at == Text::npos ? 0 : static_cast<int>(at + 1);
}

int Instr(const Text& text, const Text& pattern) { return Instr(1, text, pattern); }

Text Left(const Text& t, int n) {
  CheckCount(n);
  return Piece(t, 0, std::min(t.size(), static_cast<std::size_t>(n)));
}

Text Right(const Text& t, int n) {
  CheckCount(n);
  std::size_t k = std::min(t.size(), static_cast<std::size_t>(n));
  return Piece(t, t.size() - k, k);
}

Text Mid(const Text& t, int start, int count) {
  if (start < 1) Raise(kInvalidArgument);
  CheckCount(count);
  std::size_t from = static_cast<std::size_t>(start) - 1;
  if (from >= t.size()) return Text();
  return Piece(t, from, std::min(t.size() - from, static_cast<std::size_t>(count)));
}

Text Space(int n) { return StringOf(n, ' '); }

Text StringOf(int n, int code) {
  CheckCount(n);
  CheckResultLength(static_cast<std::size_t>(n));
  return Building(
      [&] { return Text(static_cast<std::size_t>(n), static_cast<char>(code & 0xFF)); });
}

Text StringOf(int n, const Text& t) {
  if (t.empty()) Raise(kInvalidArgument);
  return StringOf(n, static_cast<unsigned char>(t[0]));
}

Text LTrim(const Text& t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  return Piece(t, i, t.size() - i);
}

Text UpperCase(const Text& t) {
  Text r = Piece(t, 0, t.size());
  for (char& c : r) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
  return r;
}

Text IntegerToText(int32_t value) {
  return Building([&] {
    int64_t v = value;  // -2147483648 has no positive int32
    Text digits = std::to_string(v < 0 ? -v : v);
    return (v < 0 ? "-" : " ") + digits;
  });
}

Text RealToText(double value) {
  if (!std::isfinite(value)) Raise(kOverflow);
  return Building([&] {
    Text sign = std::signbit(value) && value != 0 ? "-" : " ";
    if (value == 0) return Text(" 0");
    std::string digits;
    int e = 0;
    SignificantDigits(value, digits, e);
    Text body;
    if (e >= -4 && e < 16) {
      if (e >= 0) {
        std::size_t whole = static_cast<std::size_t>(e) + 1;
        if (digits.size() <= whole) {
          body = digits + Text(whole - digits.size(), '0');
        } else {
          body = digits.substr(0, whole) + "." + digits.substr(whole);
        }
      } else {
        body = "." + Text(static_cast<std::size_t>(-e - 1), '0') + digits;
      }
    } else {
      body = digits.substr(0, 1);
      if (digits.size() > 1) body += "." + digits.substr(1);
      char exp[16];
      std::snprintf(exp, sizeof exp, "D%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
      body += exp;
    }
    return sign + body;
  });
}

double TextToNumber(const Text& t) {
  Scanner s(t);
  if (s.Peek() == '&') {
    s.Take();
    return ReadRadixNumber(s);
  }
  return ReadDecimalNumber(s);
}

Text FieldToText(const uint8_t* field, int n) {
  CheckCount(n);
  CheckResultLength(static_cast<std::size_t>(n));
  return Building(
      [&] { return Text(reinterpret_cast<const char*>(field), static_cast<std::size_t>(n)); });
}

namespace {

// Nearest integer, a half going to the even neighbour, without relying on
// the floating-point rounding mode.
double RoundHalfEven(double x) {
  double r = std::floor(x);
  double diff = x - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
  return r;
}

}  // namespace

int16_t ToInteger(double x) {
  if (std::isnan(x)) Raise(kOverflow);
  double r = RoundHalfEven(x);
  if (r < -32768.0 || r > 32767.0) Raise(kOverflow);
  return static_cast<int16_t>(r);
}

int32_t ToLong(double x) {
  if (std::isnan(x)) Raise(kOverflow);
  double r = RoundHalfEven(x);
  if (r < -2147483648.0 || r > 2147483647.0) Raise(kOverflow);
  return static_cast<int32_t>(r);
}

}  // namespace tavelo::textio
