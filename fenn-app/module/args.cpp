/*
 * Turns the loosely typed JSON of a call into plain values. bounded_args has to come first, since
 * the readers after it may copy what they are given. Those readers answer a wrong type with an
 * empty or null value, while project_id_arg fails.
 */
#include "fenn-app/module/args.h"

#include <utility>

#include "wd-core/json_text.h"

namespace fenn {

wd::CallArgs bounded_args(wd::CallArgs args) {
  // The first pass only looks, so a call within the limit is passed on without copying its
  // arguments.
  bool all_within = true;
  for (const Json& a : args.list()) all_within = all_within && wd::json_depth_within(a, kMaxJsonDepth);
  if (all_within) return args;
  std::vector<Json> kept;
  kept.reserve(args.size());
  // A deep argument becomes null rather than being dropped, so the others keep their positions:
  // (ok, deep, ok) becomes (ok, null, ok).
  for (const Json& a : args.list()) kept.push_back(wd::json_depth_within(a, kMaxJsonDepth) ? a : Json());
  return wd::CallArgs(std::move(kept), args.shared_blobs());
}

wd::Result<std::string> project_id_arg(const wd::CallArgs& args) {
  const Json& first = args.at(0);
  if (!first.is_string() || first.get_ref<const std::string&>().empty()) return wd::fail(kWhichProject);
  return first.get<std::string>();
}

std::vector<std::string> string_list_arg(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& v : value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::vector<std::filesystem::path> absolute_paths_arg(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> out;
  for (const std::string& t : texts)
    if (!t.empty() && t.front() == '/') out.emplace_back(t);
  return out;
}

std::vector<std::filesystem::path> texts_to_paths(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

std::vector<std::string> kind_list_arg(const std::optional<std::string>& kind) {
  if (!kind) return {};
  return {*kind};
}

// The reference points into arg or at the one static null, so arg must outlive it; a temporary
// passed here would leave it dangling.
const Json& key_or_null(const Json& arg, const char* key) {
  static const Json kNull;
  if (!arg.is_object()) return kNull;
  auto it = arg.find(key);
  return it == arg.end() ? kNull : *it;
}

std::optional<std::string> text_key(const Json& arg, const char* key) {
  const Json& v = key_or_null(arg, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

}  // namespace fenn
