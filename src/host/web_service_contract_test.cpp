// The web service's contract: the same checks on LinuxWebService (token
// files in a scratch directory, the server on a loopback port) and on the
// double: the key file made once and read after, the token files refused
// and why (never with their bytes), and a request waiting ending the
// terminal's wait.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "support/charsets.h"
#include "support/contract_sides.h"
#include "web/listen_address.h"
#include "web/token.h"
#include "web/web_console.h"

namespace tavelo::host {
namespace {

using contract::SideNames;
using contract::Sides;

template <typename Side>
class WebServiceContractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(side.ok()); }
  WebService& web() { return side.host().web; }
  TokenTaken Take(const std::string& name, bool named) {
    return web().TakeToken(TokenPlace{side.Plain(name), named, side.Plain("TAVELO.dat")});
  }

  Side side;
};

TYPED_TEST_SUITE(WebServiceContractTest, Sides, SideNames);

bool Hexadecimal(const std::string& t) {
  return t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The first start makes the key file: 256 random bits as 64 hexadecimal
// digits and a line end, private to its owner; the next start reads it.
TYPED_TEST(WebServiceContractTest, AKeyFileIsMadeOnceAndReadAfter) {
  this->side.Put("TAVELO.dat", "41\r\n");
  const TokenTaken made = this->Take("TAVELO.key", false);
  ASSERT_EQ(made.problem, "");
  EXPECT_TRUE(made.made);
  EXPECT_EQ(made.token.size(), 64u);
  EXPECT_TRUE(Hexadecimal(made.token)) << made.token;
  EXPECT_EQ(this->side.Get("TAVELO.key"), made.token + "\n");
  EXPECT_EQ(this->side.Mode("TAVELO.key"), 0600u);
  const TokenTaken again = this->Take("TAVELO.key", false);
  EXPECT_EQ(again.problem, "");
  EXPECT_FALSE(again.made);
  EXPECT_EQ(again.token, made.token);
  // Another key file gets other bits.
  EXPECT_NE(this->Take("OTHER.key", false).token, made.token);
}

// A token file that is no good is refused with a line that names it and
// says why, never with what it holds; nothing is made in its place.
struct TokenRow {
  const char* name;
  bool named;
  const char* contents;  // nullptr: no file
  uint32_t mode;
  bool link;        // the name is a link to "target", which holds the contents
  const char* why;  // "" when the token is taken
};

template <typename Side>
class TokenFileTest : public WebServiceContractTest<Side> {};
TYPED_TEST_SUITE(TokenFileTest, Sides, SideNames);

const char kSecret[] = "s3cr3t-but-far-too-short";
const char kGood[] = "0123456789abcdef0123456789abcdef";

TYPED_TEST(TokenFileTest, RefusedOrTaken) {
  const TokenRow rows[] = {
      {"NamedAndMissing", true, nullptr, 0600, false, "cannot be opened"},
      {"GroupMayRead", false, kGood, 0640, false, "(mode 0640): chmod 600"},
      {"OthersMayWrite", true, kGood, 0602, false, "(mode 0602): chmod 600"},
      {"TooShort", true, kSecret, 0600, false, "cannot be used"},
      {"KeyFileALink", false, kGood, 0600, true, "symbolic link"},
      {"NamedThroughALink", true, kGood, 0600, true, ""},
      {"Good", true, kGood, 0600, false, ""},
  };
  for (const TokenRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = std::string(row.name) + ".key";
    if (row.contents != nullptr) {
      const std::string file = row.link ? std::string(row.name) + ".target" : name;
      this->side.Put(file, std::string(row.contents) + "\n");
      this->side.SetMode(file, row.mode);
      if (row.link) this->side.PlantLink(name, file, false);
    }
    const TokenTaken t = this->Take(name, row.named);
    EXPECT_FALSE(t.made);
    if (std::string(row.why).empty()) {
      EXPECT_EQ(t.problem, "");
      EXPECT_EQ(t.token, row.contents);
      continue;
    }
    EXPECT_EQ(t.token, "");
    EXPECT_NE(t.problem.find(row.why), std::string::npos) << t.problem;
    EXPECT_NE(t.problem.find(row.name), std::string::npos) << t.problem;
    EXPECT_EQ(t.problem.find(kSecret), std::string::npos) << t.problem;
    if (row.contents == nullptr) {
      EXPECT_FALSE(this->side.Get(name)) << "made in its place";
    }
  }
}

// A request the server puts into the console ends the terminal's wait, as
// a waiting one; once the monitor has taken it, nothing is waiting.
TYPED_TEST(WebServiceContractTest, ARequestWaitingEndsTheWait) {
  web::WebConsole console(test::Charset("CP437"), "t");
  std::string problem;
  const std::optional<web::WebSettings> settings =
      web::ReadWebSettings("127.0.0.1:0", nullptr, nullptr, nullptr, nullptr, &problem);
  ASSERT_TRUE(settings) << problem;
  std::string url;
  ASSERT_TRUE(this->web().Serve(console, *settings, kGood, &url, &problem)) << problem;
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  Terminal& terminal = this->side.host().terminal;
  EXPECT_FALSE(this->web().RequestWaiting());
  EXPECT_EQ(terminal.Wait(0, nullptr, &this->web()), Wake::kTime);

  // The server's thread puts it in while the wait sleeps (or just before).
  std::thread server;
  const auto submit = [&console] { console.Submit(web::RequestKind::kHold); };
  if constexpr (std::is_same_v<TypeParam, contract::FakeSide>) {
    this->side.InBackground(submit);
  } else {
    server = std::thread(submit);
  }
  EXPECT_EQ(terminal.Wait(60'000, nullptr, &this->web()), Wake::kRequest);
  if (server.joinable()) server.join();
  EXPECT_TRUE(this->web().RequestWaiting()) << "the wait took it";
  EXPECT_EQ(console.TakeRequests().size(), 1u);
  EXPECT_FALSE(this->web().RequestWaiting());
  EXPECT_EQ(terminal.Wait(0, nullptr, &this->web()), Wake::kTime);

  // A second server while one serves is refused; after the end, none waits.
  web::WebConsole other(test::Charset("CP437"), "u");
  EXPECT_FALSE(this->web().Serve(other, *settings, kGood, &url, &problem));
  this->web().EndServing();
  EXPECT_EQ(this->web().RequestDescriptor(), -1);
  EXPECT_FALSE(this->web().RequestWaiting());
}

}  // namespace
}  // namespace tavelo::host
