#include "web/assets.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tavelo::web {
namespace {

TEST(AssetsTest, EveryFileIsBuiltIn) {
  for (const char* name : {"index.html", "login.html", "app.js", "style.css", "icon.svg"}) {
    const Asset* a = FindAsset(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_GT(a->bytes.size(), 100u) << name;
    EXPECT_EQ(a->bytes.find('\0'), std::string_view::npos) << name;
  }
  EXPECT_EQ(FindAsset("nothing.js"), nullptr);
  EXPECT_EQ(FindAsset(""), nullptr);
}

// The pages hold no inline script or style, no event handler attribute and
// no code in a URL: the policy default-src 'self' would refuse them, and a
// page that needed them would be one that could run text as code.
TEST(AssetsTest, PagesHaveNoInlineCode) {
  const std::regex inlineScript("<script(?![^>]*\\ssrc=)[^>]*>", std::regex::icase);
  const std::regex handler("\\son[a-z]+\\s*=", std::regex::icase);
  for (const char* name : {"index.html", "login.html", "icon.svg"}) {
    std::string page(FindAsset(name)->bytes);
    // The SVG namespace is a name, not an address anything is fetched from.
    for (size_t at; (at = page.find("http://www.w3.org/2000/svg")) != std::string::npos;) {
      page.erase(at, 26);
    }
    EXPECT_FALSE(std::regex_search(page, inlineScript)) << name;
    EXPECT_FALSE(std::regex_search(page, handler)) << name;
    EXPECT_EQ(page.find("<style"), std::string::npos) << name;
    EXPECT_EQ(page.find("style="), std::string::npos) << name;
    EXPECT_EQ(page.find("javascript:"), std::string::npos) << name;
    EXPECT_EQ(page.find("http://"), std::string::npos) << name << ": nothing from elsewhere";
    EXPECT_EQ(page.find("https://"), std::string::npos) << name;
  }
}

// The script sets the board's text only as text: never as HTML, never as
// code.
TEST(AssetsTest, ScriptNeverTurnsTextIntoMarkupOrCode) {
  const std::string script(FindAsset("app.js")->bytes);
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                           "eval(", "new Function", "setAttribute('on", "setAttribute(\"on",
                           "srcdoc", "createContextualFragment", "DOMParser", "import("}) {
    EXPECT_EQ(script.find(sink), std::string::npos) << sink;
  }
  EXPECT_EQ(script.find("//cdn"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::web
