/*
 * Tests the JSON writer in three ways: single strings against the exact text expected, a sweep
 * over two-byte inputs that checks properties of the output, and one nested document. The sweep
 * uses IsValidUtf8 as its judge, so the last test pins that function down by itself with byte
 * sequences whose answer is known.
 */
#include "web/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::web {
namespace {

// The input is a std::string so that a row can hold a NUL; json is the whole expected output,
// quotes included.
struct EscapeCase {
  const char* name;
  std::string in;
  std::string json;
};

// GoogleTest finds this by argument-dependent lookup and shows a failing row by its name.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class JsonEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTest, WritesTheWholeString) {
  EXPECT_EQ(JsonString(GetParam().in), GetParam().json);
}

// A broken sequence gives one U+FFFD (EF BF BD) per byte, not one for the whole: three for the
// surrogate, four for F4 90 80 80. The NUL row passes its length because a C string would end
// after "a". The letter e is written \x65 since a plain e after \x9f would be read as one more hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonEscapeTest,
    testing::Values(
        EscapeCase{.name = "plain", .in = "DL1ABC 73", .json = "\"DL1ABC 73\""},
        EscapeCase{.name = "quote and backslash", .in = "a\"b\\c", .json = "\"a\\\"b\\\\c\""},
        EscapeCase{.name = "line ends and tab", .in = "a\r\n\tb", .json = "\"a\\r\\n\\tb\""},
        EscapeCase{.name = "other controls",
                   .in = std::string("\x01\x1b\x1f\x7f", 4),
                   .json = "\"\\u0001\\u001b\\u001f\\u007f\""},
        EscapeCase{.name = "NUL", .in = std::string("a\0b", 3), .json = "\"a\\u0000b\""},
        EscapeCase{
            .name = "C1 control in UTF-8", .in = "\xc2\x85\xc2\x9b", .json = "\"\\u0085\\u009b\""},
        EscapeCase{.name = "markup",
                   .in = "<img src=x onerror=alert(1)>&amp;",
                   .json = "\"\\u003cimg src=x onerror=alert(1)\\u003e\\u0026amp;\""},
        EscapeCase{.name = "line and paragraph separators",
                   .in = "\xe2\x80\xa8\xe2\x80\xa9",
                   .json = "\"\\u2028\\u2029\""},
        EscapeCase{.name = "valid letters pass",
                   .in = "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9d\x84\x9e",
                   .json = "\"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9d\x84\x9e\""},
        EscapeCase{.name = "lone continuation byte", .in = "a\x80z", .json = "\"a\xef\xbf\xbdz\""},
        EscapeCase{
            .name = "overlong slash", .in = "\xc0\xaf", .json = "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{.name = "surrogate",
                   .in = "\xed\xa0\x80",
                   .json = "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{.name = "sequence cut at the end",
                   .in = "x\xe2\x82",
                   .json = "\"x\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{.name = "beyond U+10FFFF",
                   .in = "\xf4\x90\x80\x80",
                   .json = "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{.name = "cp437 bytes as they come",
                   .in = "\x81\xe1",
                   .json = "\"\xef\xbf\xbd\xef\xbf\xbd\""}));

// Whatever two bytes a string holds, the JSON is valid UTF-8 and carries
// no raw control byte and no character that could open markup.
TEST(JsonStringTest, EveryPairOfBytesGivesSafeValidText) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in = {static_cast<char>(a), static_cast<char>(b)};
      const std::string out = JsonString(in);
      ASSERT_TRUE(IsValidUtf8(out)) << a << " " << b;
      for (char c : out.substr(1, out.size() - 2)) {
        const auto u = static_cast<unsigned char>(c);
        ASSERT_FALSE(u < 0x20 || u == 0x7f || c == '<' || c == '>' || c == '&') << a << " " << b;
      }
      ASSERT_EQ(out.front(), '"');
      ASSERT_EQ(out.back(), '"');
    }
  }
}

// A comma is due after a closed array or a Raw value just as after a number, and none inside an
// empty container.
TEST(JsonWriterTest, NestsAndSeparates) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a").Int(-3);
  w.Key("b").BeginArray().Bool(true).Null().String("x").BeginObject().EndObject().EndArray();
  w.Key("c").Raw("{\"d\":1}");
  w.Key("e").BeginArray().EndArray();
  w.EndObject();
  EXPECT_EQ(w.Text(), "{\"a\":-3,\"b\":[true,null,\"x\",{}],\"c\":{\"d\":1},\"e\":[]}");
}

TEST(JsonUtf8Test, ValidityByTable) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x93\xbb radio"));
  // U+FFFF is a noncharacter, but its encoding is well formed.
  EXPECT_TRUE(IsValidUtf8("\xef\xbf\xbf"));
  EXPECT_FALSE(IsValidUtf8("\xe0\x80\x80"));  // overlong
  // F8 would lead a five-byte form, which UTF-8 does not have.
  EXPECT_FALSE(IsValidUtf8("\xf8\x88\x80\x80\x80"));
  EXPECT_FALSE(IsValidUtf8("\xc3"));
}

}  // namespace
}  // namespace tavelo::web
