/*
 * Writes JSON into a string, escaped so that the text can also stand inside HTML or a script.
 * JsonWriter's methods append to out_ and share BeforeValue, which places the commas; strings and
 * keys go through AppendJsonString, which uses SequenceAt to check the UTF-8. Calls must nest
 * properly: each Begin needs its End, and in an object a Key comes before each value.
 */
#include "web/json.h"

#include <array>

namespace tavelo::web {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of s and its code
// point, or 0 when the first byte does not begin one.
int SequenceAt(std::string_view s, char32_t* cp) {
  // Reads s[0] at once, so s must not be empty; both callers test for that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int n;
  char32_t v;
  char32_t least;
  // C0 and C1 could begin only overlong forms, and bytes above F4 only code points beyond
  // U+10FFFF, so neither is a start.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, v = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, v = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, v = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < static_cast<size_t>(n)) return 0;
  for (int i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80, which decodes to 0 and is below 0x800, and the
  // surrogates, which UTF-8 may not hold.
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

void AppendEscape(std::string* out, char32_t cp) {
  *out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp;
    const int n = SequenceAt(bytes, &cp);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

void AppendJsonString(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  *out += '"';
  // Plain printable ASCII, the bulk of a board's text, goes over in runs.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
    // Left out of the runs so that they reach the escapes below.
    for (const char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
    return plain;
  }();
  while (!s.empty()) {
    size_t run = 0;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > 0) {
      out->append(s.data(), run);
      s.remove_prefix(run);
      continue;
    }
    char32_t cp;
    const int n = SequenceAt(s, &cp);
    if (n == 0) {
      *out += "\xEF\xBF\xBD";  // U+FFFD for the byte that fits no sequence
      // Skips one byte, not the length it promised, so valid text after it survives: C3 followed
      // by "A" gives U+FFFD and then "A".
      s.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        // "<", ">" and "&" are escaped so that text cannot end a script element or start markup.
        // U+2028 and U+2029 are legal in JSON but were line ends in older JavaScript strings.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == '<' || cp == '>' ||
            cp == '&' || cp == 0x2028 || cp == 0x2029) {
          AppendEscape(out, cp);
        } else {
          out->append(s.data(), static_cast<size_t>(n));
        }
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  *out += '"';
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(&out, utf8);
  return out;
}

void JsonWriter::BeforeValue() {
  // A value right after its key takes no comma, as Key has already placed the one for the pair.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    // first_ holds one flag for each open object or array. In [1,2] the 1 finds true and clears
    // it, and the 2 finds false and writes the comma.
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // Needs a matching Begin, as pop_back on an empty vector is undefined. The outer container's
  // flag was already cleared by that Begin.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(&out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  AppendJsonString(&out_, utf8);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  BeforeValue();
  // Goes in unchecked and unescaped, so json must be one complete JSON value.
  out_ += json;
  return *this;
}

}  // namespace tavelo::web
