/*
 * Answers the core channels at once and decides how a page's settings change reaches the file. A
 * patch is stripped of keys pages may not set, then rewritten by the per-key hooks and by the
 * whole-patch hook, and only then stored. The host's theme and the two settings events follow, so
 * they carry the stored result. Links must pass a scheme check and an optional hook before the
 * system service opens them.
 */
#include "wd-core/core_module.h"

#include "wd-core/json_text.h"
#include "wd-core/words.h"

namespace wd {

Json default_settings() {
  Json local;
  local["app"] = "ollama";
  local["model"] = "";
  local["vision"] = false;
  Json models;
  for (const char* k : {"openai", "anthropic", "gemini", "groq"}) models[k] = nullptr;
  Json ai;
  ai["use"] = "off";
  ai["local"] = local;
  ai["provider"] = "openai";
  ai["models"] = models;
  Json d;
  d["theme"] = "system";
  d["aiSetup"] = ai;
  return d;
}

std::shared_ptr<JsonFile> open_settings(const Folders& folders, const Json& product_defaults,
                                        std::shared_ptr<Notes> notes) {
  Json defaults = default_settings();
  if (product_defaults.is_object()) defaults = json_merge(std::move(defaults), product_defaults);
  JsonFileOptions options;
  options.display_name = "Your settings";
  options.last_good_interval = std::chrono::seconds(600);
  // The sink holds its own reference to the Notes, keeping them alive for as long as the sink
  // exists.
  if (notes) options.note_sink = [notes](const FileNote& note) { notes->add_note(note); };
  return JsonFile::load(folders.user_data / "settings.json", std::move(defaults), std::move(options));
}

Json strip_protected_keys(const Json& patch, const std::vector<std::string>& protected_keys) {
  if (!patch.is_object()) return Json::object();
  // Works on a copy and removes top-level keys only; the same name nested deeper stays.
  Json out = patch;
  out.erase("aiSetup");
  for (const auto& k : protected_keys) out.erase(k);
  return out;
}

namespace {
// The truth of a value for the theme step: not null, false, 0 or "".
bool counts_as_true(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return true;
}
}  // namespace

CoreModule::CoreModule(std::shared_ptr<Ctx> ctx, std::vector<SettingsHook> hooks, LinkHook link_hook,
                       PatchHook patch_hook)
    : ctx_(std::move(ctx)), hooks_(std::move(hooks)), link_hook_(std::move(link_hook)),
      patch_hook_(std::move(patch_hook)) {}

std::vector<std::string> CoreModule::channels() const {
  return {"app:info", "app:notes", "settings:get", "settings:set", "shell:open-url"};
}

Task<Result<Json>> CoreModule::call(std::string channel, CallArgs args, std::string /*caller*/) {
  // Nothing here suspends, so the work runs on the caller's thread and the task is ready when the
  // call returns.
  co_return answer(channel, args);
}

Result<Json> CoreModule::answer(const std::string& channel, const CallArgs& args) {
  if (channel == "app:info") {
    Json info;
    info["name"] = ctx_->app.display_name;
    info["version"] = ctx_->version;
    info["platform"] = "linux";
    info["selftest"] = ctx_->selftest();
    return info;
  }
  if (channel == "app:notes") {
    Json list = Json::array();
    if (ctx_->notes)
      for (auto& t : ctx_->notes->take_all()) list.push_back(std::move(t));
    return list;
  }
  if (channel == "settings:get") return ctx_->settings->get();
  if (channel == "settings:set") return settings_set(args.at(0));
  if (channel == "shell:open-url") return open_url(args.text(0));
  return fail(unknown_channel_error("core", channel));
}

Json CoreModule::settings_set(const Json& patch_in) {
  // Stripping comes first, so a hook registered for "aiSetup" or a protected key is never called.
  Json patch = strip_protected_keys(patch_in, ctx_->app.protected_settings_keys);
  for (const auto& hook : hooks_) {
    auto it = patch.find(hook.key);
    if (it == patch.end()) continue;
    // Hooks run in list order: a second hook for the same key gets the first one's replacement, or
    // is skipped if the first dropped the key.
    std::optional<Json> replacement = hook.callback(*it);
    if (replacement)
      *it = std::move(*replacement);
    else
      patch.erase(hook.key);
  }
  if (patch_hook_) {
    // The result replaces the whole patch and isn't stripped again, so this hook can set keys that
    // a page can't. A result that isn't an object leaves nothing to store.
    Json rewritten = patch_hook_(ctx_, patch);
    patch = rewritten.is_object() ? std::move(rewritten) : Json::object();
  }
  Json before = ctx_->settings->get();
  // An empty patch doesn't touch the file, but the events below still go out, with equal before
  // and after.
  Json after = patch.empty() ? before : ctx_->settings->patch(patch);
  auto theme = patch.find("theme");
  // The patch decides whether to tell the host, but the value sent is the stored one. {"theme":
  // ""} sends nothing; a stored theme that isn't a string is sent as "system".
  if (theme != patch.end() && counts_as_true(*theme) && ctx_->host_link) {
    auto t = after.find("theme");
    ctx_->host_link->set_theme(t != after.end() && t->is_string() ? t->get<std::string>() : "system");
  }
  if (ctx_->events) {
    Json change;
    change["before"] = before;
    change["after"] = after;
    // This is the patch as the hooks left it, not as the page sent it.
    change["patch"] = patch;
    ctx_->events->emit("@settings", Json::array({change}));
    ctx_->events->emit("settings:changed", Json::array({after}));
  }
  return after;
}

Result<Json> CoreModule::open_url(const std::string& link) {
  if (link.size() < 8 || link.compare(0, 8, "https://") != 0) return Json(nullptr);
  if (link_hook_ && !link_hook_(link)) return Json(nullptr);
  if (!ctx_->system) return fail("There is no way to open links here.");
  auto opened = ctx_->system->open_url(link);
  if (!opened.ok()) return std::move(opened).take_error();
  return Json(nullptr);
}

}  // namespace wd
