// The page's files, built into the program from src/web/assets/ (the build
// turns them into a C++ source): the page, the login page, one script, one
// style and the icon. Nothing is fetched at run time.
#pragma once

#include <string_view>

namespace tavelo::web {

struct Asset {
  std::string_view name;  // the file's name: "app.js"
  std::string_view type;  // its Content-Type
  std::string_view bytes;
};

// The file of that name, or nullptr.
const Asset* FindAsset(std::string_view name);

}  // namespace tavelo::web
