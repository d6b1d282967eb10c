// JSON writing for the API and the event stream. Strings are taken as
// UTF-8 and always come out as valid UTF-8: a byte that does not begin or
// continue a valid sequence becomes U+FFFD. Every control character (C0, DEL
// and C1), the quote, the backslash, "<", ">", "&", U+2028 and U+2029 are
// escaped, so the text is safe wherever a JSON text may be put.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::web {

// Appends the JSON string (with its quotes) of the text.
void AppendJsonString(std::string* out, std::string_view utf8);
std::string JsonString(std::string_view utf8);

// True when the bytes are valid UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Builds one JSON value; commas and nesting are its own business.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The name of the next member of the object being written.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view utf8);
  JsonWriter& Int(int64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // A value that is JSON already (written by a JsonWriter).
  JsonWriter& Raw(std::string_view json);

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
};

}  // namespace tavelo::web
