// The board's character sets for tests, as the Linux host builds them:
// through glibc's iconv, so that a test sees the tables the program shows.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <string_view>

#include "host/console_filter.h"
#include "host/linux/iconv_charsets.h"

namespace tavelo::test {

// The set of that name; a name the builder refuses fails the test.
inline host::BoardCharset Charset(std::string_view name) {
  std::string problem;
  std::optional<host::BoardCharset> charset = host::BoardCharsetNamed(name, &problem);
  if (!charset) ADD_FAILURE() << "character set " << name << ": " << problem;
  return charset.value_or(host::BoardCharset());
}

}  // namespace tavelo::test
