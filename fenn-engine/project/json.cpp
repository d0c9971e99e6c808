#include "fenn-engine/project/json.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace fenn {
namespace {

// Underlying vector of an ordered_json object: appending to it keeps a repeated key as a second
// entry, where the map's own insert would find the first one.
using Entries = Json::object_t::Container;

Entries& entries_of(Json& object) { return static_cast<Entries&>(object.get_ref<Json::object_t&>()); }

// Builds the value with an explicit stack of open containers (no recursion). A container on the
// stack is the last element of its parent, and nothing is added to the parent while it is open,
// so the pointers stay valid.
class DomBuilder {
 public:
  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
  bool string(Json::string_t& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values have no place in JSON text"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return fail(ex.what());
  }

  Json root;
  std::string error;

 private:
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<Json::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    auto& e = entries_of(top);
    e.emplace_back(std::move(key_), std::move(v));
    return &e.back().second;
  }
  bool value(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      return fail(fmt::format("the document is nested deeper than {} levels", kMaxJsonDepth));
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

// Copies with an explicit stack as well, so a deep plain value can't exhaust the thread's stack.
struct CopyStep {
  const nlohmann::json* from;
  Json* to;
  std::size_t depth;
};

}  // namespace

ReadResult<Json> parse_json(std::string_view text) {
  DomBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {  // allocation failures and the like
    return read_failure(e.what());
  }
  if (!ok) return read_failure(builder.error.empty() ? "the JSON text can't be read" : builder.error);
  return std::move(builder.root);
}

ReadResult<Json> from_plain_json(const nlohmann::json& value) {
  Json root;
  std::vector<CopyStep> todo{{&value, &root, 0}};
  while (!todo.empty()) {
    CopyStep step = todo.back();
    todo.pop_back();
    const nlohmann::json& from = *step.from;
    if (from.is_object() || from.is_array()) {
      if (step.depth >= kMaxJsonDepth) {
        return read_failure(fmt::format("the document is nested deeper than {} levels", kMaxJsonDepth));
      }
      if (from.is_object()) {
        *step.to = Json::object();
        auto& e = entries_of(*step.to);
        e.reserve(from.size());
        for (auto it = from.begin(); it != from.end(); ++it) e.emplace_back(it.key(), Json());
        std::size_t i = 0;
        for (auto it = from.begin(); it != from.end(); ++it, ++i) {
          todo.push_back({&*it, &e[i].second, step.depth + 1});
        }
      } else {
        *step.to = Json::array();
        auto& a = step.to->get_ref<Json::array_t&>();
        a.resize(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) todo.push_back({&from[i], &a[i], step.depth + 1});
      }
      continue;
    }
    switch (from.type()) {
      case nlohmann::json::value_t::null: *step.to = nullptr; break;
      case nlohmann::json::value_t::boolean: *step.to = from.get<bool>(); break;
      case nlohmann::json::value_t::number_integer: *step.to = from.get<Json::number_integer_t>(); break;
      case nlohmann::json::value_t::number_unsigned: *step.to = from.get<Json::number_unsigned_t>(); break;
      case nlohmann::json::value_t::number_float: *step.to = from.get<Json::number_float_t>(); break;
      case nlohmann::json::value_t::string: *step.to = from.get_ref<const std::string&>(); break;
      default: *step.to = nullptr; break;  // binary and discarded values don't come from JSON text
    }
  }
  return root;
}

}  // namespace fenn
