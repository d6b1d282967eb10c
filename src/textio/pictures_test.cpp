#include "textio/pictures.h"

#include <gtest/gtest.h>

#include "support/channels_fixture.h"

namespace tavelo::textio {
namespace {

// The sign takes a place too: -123456789 has nine digits but needs ten places, five beyond the
// field, so it turns to exponent form. 9999999999 carries when cut to six significant digits,
// hence 1E+10.
TEST(PictureNumber, RoundingAlignmentAndOverflow) {
  struct Row {
    double value;
    int positions;
    const char* want;
  } rows[] = {
      {0, 6, "     0"},
      {-32768, 6, "-32768"},
      {65535, 6, " 65535"},
      {2.5, 6, "     3"},
      {-2.5, 6, "    -3"},
      {1.4999, 6, "     1"},
      {-0.4, 6, "     0"},
      {0.49999999999999994, 6, "     0"},  // below one half, though near it
      {9.5, 1, "%10"},
      {471, 5, "  471"},
      {123456, 5, "%123456"},
      {-99999, 5, "%-99999"},
      {999999999, 5, "%999999999"},     // four places beyond the field
      {1234567890, 5, "%1.23457E+09"},  // five beyond: exponent form
      {-123456789, 5, "%-1.23457E+08"},
      {9999999999, 5, "%1E+10"},
      {1e20, 6, "%1E+20"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(PictureNumber(r.value, r.positions), r.want) << r.value;
  }
}

TEST(PictureText, CutOrFilled) {
  EXPECT_EQ(PictureText("ABCDEFGHIJ", 7), "ABCDEFG");
  EXPECT_EQ(PictureText("AB", 7), "AB     ");
  EXPECT_EQ(PictureText("", 7), "       ");
  EXPECT_EQ(PictureText("ABCDEFG", 7), "ABCDEFG");
}

// Both backslashes count as places, so two around five blanks make a field of seven.
TEST(FormatWithPicture, FieldsLiteralsAndRestart) {
  struct Row {
    const char* picture;
    // The backing arrays live as long as `rows` because the lists are initialized in its braces;
    // lists copied into a longer-lived container would dangle.
    std::initializer_list<PictureValue> values;
    const char* want;
  } rows[] = {
      {"\\     \\", {Text("ABCDEFGHIJ"), Text("AB"), Text("1234567")}, "ABCDEFGAB     1234567"},
      {"######", {65535.0, 0.0}, " 65535     0"},
      {"#####", {123456.0}, "%123456"},
      {"##X", {1.0, 2.0}, " 1X 2X"},
      {"<##>", {1.0, 22.0}, "< 1><22>"},
      {"[\\  \\]=#", {Text("ABCDE"), 7.0}, "[ABCD]=7"},
      {"a\\b#", {3.0}, "a\\b3"},  // a backslash without its partner is a literal
      {"## and ##", {1.0}, " 1 and "},
      {"######", {}, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FormatWithPicture(r.picture, r.values), r.want) << r.picture;
  }
}

TEST(FormatWithPicture, ValuesThatDoNotFit) {
  EXPECT_EQ(ErrorOf([] { FormatWithPicture("#####", {Text("A")}); }), kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { FormatWithPicture("\\ \\", {1.0}); }), kTypeMismatch);
  EXPECT_EQ(ErrorOf([] { FormatWithPicture("no fields", {1.0}); }), kInvalidArgument);
}

TEST(PrintUsing, OnAChannelWithoutFitRuleOrTrailingBlank) {
  ChannelsTest t;
  t.channels.Open("REPORT.LOG", 2, Mode::kOutput);
  t.channels.SetWidth(2, 10);
  t.channels.Print(2, "ABCDEFGH");
  // Column 8 of 10: a pictured field is never moved to a new line.
  t.channels.PrintUsing(2, "#####", {42.0}, true);
  t.channels.PrintUsing(2, "\\     \\", {Text("A"), Text("B")});
  // The pictures moved the column to 14, as the fit rule of the items after
  // them shows: one byte more fits a line of 15, a second one does not.
  t.channels.SetWidth(2, 15);
  t.channels.Print(2, "C");
  t.channels.Print(2, "D");
  t.channels.Close(2);
  EXPECT_EQ(t.host.File("REPORT.LOG"), "ABCDEFGH   42\r\nA      B      C\r\nD");
}

}  // namespace
}  // namespace tavelo::textio
