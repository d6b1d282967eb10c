#include "host/linux/console_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

namespace tavelo::host {
namespace {

// An unknown setting is named in the line that refuses it, its control
// bytes as dots: an ESC in the environment never reaches the terminal.
TEST(ConsoleCharsetFromEnvironment, RefusesAnUnknownNameShownSafely) {
  ScopedEnv env("TAVELO_CHARSET", "koi8\x1b]0;x\x07");
  std::string problem;
  EXPECT_FALSE(ConsoleCharsetFromEnvironment(&problem).has_value());
  EXPECT_EQ(problem,
            "unknown character set TAVELO_CHARSET=\"koi8.]0;x.\" (use cp437, latin1 or utf8)");
}

}  // namespace
}  // namespace tavelo::host
