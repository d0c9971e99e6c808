// Helpers for the project reader tests: JSON from text, and a table runner that checks each
// case either reads or fails with a text holding the expected part.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "fenn-engine/project/json.h"
#include "fenn-engine/project/read_result.h"

namespace fenn::testing {

inline Json parse(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}

// One case of a reader table: `error` null means the value must read; otherwise the failure
// text must contain it.
struct Case {
  const char* json;
  const char* error;
};

// The failure text of a read, or none when it read.
template <class T, class E>
std::optional<E> failure(const ReadResult<T, E>& r) {
  if (r.ok()) return std::nullopt;
  return r.error();
}

template <class Read>
void run_cases(std::span<const Case> cases, Read read) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read(parse(c.json));
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << "got: " << r.error();
    }
  }
}

}  // namespace fenn::testing
