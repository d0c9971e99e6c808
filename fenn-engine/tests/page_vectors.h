// Reads a vector file the page tests wrote under renderer/tests/vectors/, for the engine's tests
// that must give the pages' numbers. A file that is missing or no JSON is a test failure and
// answers null.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fenn-engine/project/json.h"

namespace fenn::test {

inline Json page_vectors(const std::string& name) {
  std::ifstream in(std::string(WD_SOURCE_DIR) + "/renderer/tests/vectors/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  auto r = parse_json(text.str());
  EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}

}  // namespace fenn::test
