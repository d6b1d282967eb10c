#include "textio/pictures.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "textio/errors.h"

namespace tavelo::textio {

namespace {

constexpr int kMaxBeyondField = 4;  // more than this and the exponent form is used
constexpr std::size_t kMantissaDigits = 6;

// Adds one to a string of decimal digits.
void Increment(std::string* digits) {
  for (std::size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
}

// The whole-number digits of |value| rounded half away from zero, judged on
// the shortest decimal form that reads back as the same value (so 2.5 is
// "2.5" and rounds up, 0.49999999999999994 rounds down).
std::string RoundedDigits(double magnitude) {
  if (magnitude < 0x1p53 && magnitude == std::floor(magnitude)) {
    // A whole number: its digits as they stand.
    char whole[24];
    const auto r = std::to_chars(whole, whole + sizeof whole, static_cast<uint64_t>(magnitude));
    return std::string(whole, r.ptr);
  }
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
  std::string text(buffer, r.ptr);
  const std::size_t point = text.find('.');
  std::string digits = text.substr(0, point);
  if (point != std::string::npos && point + 1 < text.size() && text[point + 1] >= '5') {
    Increment(&digits);
  }
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

std::string ExponentForm(const std::string& digits) {
  int exponent = static_cast<int>(digits.size()) - 1;
  std::string mantissa = digits.substr(0, kMantissaDigits);
  if (digits.size() > kMantissaDigits && digits[kMantissaDigits] >= '5') {
    Increment(&mantissa);
    if (mantissa.size() > kMantissaDigits) {
      mantissa.pop_back();
      ++exponent;
    }
  }
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::string out = mantissa.substr(0, 1);
  if (mantissa.size() > 1) out += "." + mantissa.substr(1);
  std::string e = std::to_string(exponent);
  if (e.size() < 2) e.insert(0, "0");
  return out + "E+" + e;
}

struct Field {
  enum Type { kLiteral, kNumber, kText } type;
  std::size_t start, length;  // in the picture
};

// Splits a picture into literal runs and fields.
std::vector<Field> Scan(const Text& picture) {
  std::vector<Field> fields;
  auto literal = [&](std::size_t at) {
    if (!fields.empty() && fields.back().type == Field::kLiteral) {
      ++fields.back().length;
    } else {
      fields.push_back({Field::kLiteral, at, 1});
    }
  };
  for (std::size_t i = 0; i < picture.size();) {
    if (picture[i] == '#') {
      std::size_t j = i;
      while (j < picture.size() && picture[j] == '#') ++j;
      fields.push_back({Field::kNumber, i, j - i});
      i = j;
    } else if (picture[i] == '\\') {
      std::size_t j = i + 1;
      while (j < picture.size() && picture[j] == ' ') ++j;
      if (j < picture.size() && picture[j] == '\\') {
        fields.push_back({Field::kText, i, j + 1 - i});
        i = j + 1;
      } else {
        literal(i++);
      }
    } else {
      literal(i++);
    }
  }
  return fields;
}

}  // namespace

Text PictureNumber(double value, int positions) {
  if (!std::isfinite(value)) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return "%" + std::string(buffer, r.ptr);
  }
  const std::string digits = RoundedDigits(std::fabs(value));
  const bool negative = value < 0 && digits != "0";
  const std::string sign = negative ? "-" : "";
  const int need = static_cast<int>(sign.size() + digits.size());
  if (need <= positions)
    return Text(static_cast<std::size_t>(positions - need), ' ') + sign + digits;
  if (need - positions <= kMaxBeyondField) return "%" + sign + digits;
  return "%" + sign + ExponentForm(digits);
}

Text PictureText(const Text& text, int positions) {
  const auto n = static_cast<std::size_t>(positions);
  if (text.size() >= n) return text.substr(0, n);
  return text + Text(n - text.size(), ' ');
}

Text FormatWithPicture(const Text& picture, std::initializer_list<PictureValue> values) {
  const std::vector<Field> fields = Scan(picture);
  bool hasField = false;
  for (const Field& f : fields) hasField = hasField || f.type != Field::kLiteral;
  if (values.size() == 0) return Text();
  if (!hasField) Raise(kInvalidArgument);

  Text out;
  std::size_t at = 0;  // next entry of `fields`
  for (const PictureValue& v : values) {
    // The literal bytes up to the next field; past the picture's end it
    // starts again from its beginning.
    for (;;) {
      if (at == fields.size()) at = 0;
      if (fields[at].type != Field::kLiteral) break;
      out += picture.substr(fields[at].start, fields[at].length);
      ++at;
    }
    const Field& f = fields[at++];
    const int width = static_cast<int>(f.length);
    if (f.type == Field::kNumber) {
      if (!std::holds_alternative<double>(v)) Raise(kTypeMismatch);
      out += PictureNumber(std::get<double>(v), width);
    } else {
      if (!std::holds_alternative<Text>(v)) Raise(kTypeMismatch);
      out += PictureText(std::get<Text>(v), width);
    }
  }
  // The literal bytes after the last field used, up to the next field or
  // the picture's end.
  while (at < fields.size() && fields[at].type == Field::kLiteral) {
    out += picture.substr(fields[at].start, fields[at].length);
    ++at;
  }
  return out;
}

}  // namespace tavelo::textio
