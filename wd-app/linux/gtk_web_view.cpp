// Each window's web view: its two first scripts, the guards every web view gets (navigation
// filter, no browser menu, no new windows, permissions), and the work done in pages (scripts,
// eval answers, pictures, edit commands), on the user-interface thread.
#include <cairo.h>


#include "wd-app/linux/gtk_ui.h"
#include "wd-app/linux/webkit_scheme.h"
#include "wd-app/page_script.h"
#include "wd-core/log.h"

namespace wd {

namespace {

struct ViewGuard {
  GtkHost::Ui* ui;  // the host's windows, to tell whether the view's window is still known
  std::string origin;
  std::string label;
  std::weak_ptr<GtkHost> host;
};

void add_user_script(WebKitUserContentManager* content, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// WebKitGTK does not tell a subframe's navigation from the top document's here, so the filter
// holds for both; the pages allow no frames anyway.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && allow_page_url(guard->origin, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The pages draw their own menus: the browser's never shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// A page never opens a window of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    return webkit_user_media_permission_is_for_video_device(media) ? PermissionKind::Camera : PermissionKind::Microphone;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::OtherSensors;
  return PermissionKind::Unknown;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  if (!guard->ui->find(guard->label)) return FALSE;  // a window no longer known: WebKit's own handling
  if (permission_policy(permission_kind(request)) == PermissionAnswer::Allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// A web process that ends (a crash, the system ending it for its memory) leaves the window as
// last painted and deaf: the window's page is loaded again at its address, so the page finds
// what it showed from the address and from the disk. A page that ends again within a few
// seconds of loading is loaded at its address without the part after "#", which is what the
// page keeps to find its way back; after that it is left as it is (it would only end again).
struct Reloads {
  gint64 last_us = 0;  // when the page was last loaded again; monotonic
  int quick = 0;       // how many times in a row it ended soon after
};
constexpr gint64 kSoonUs = 10'000'000;

// Set on a view whose web process the host ends because it stopped answering.
constexpr const char* kEndedUnanswering = "wd-ended-unanswering";

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  const bool unanswering = g_object_steal_data(G_OBJECT(view), kEndedUnanswering) != nullptr;
  const char* why = unanswering                                              ? "stopped answering"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT     ? "ran out of memory"
                                                                             : "was ended";
  if (!guard->ui->find(guard->label)) {  // a window going away
    log_line("host", "the web process of " + guard->label + " " + why);
    return;
  }
  auto* reloads = static_cast<Reloads*>(g_object_get_data(G_OBJECT(view), "wd-reloads"));
  if (!reloads) {
    reloads = new Reloads;
    g_object_set_data_full(G_OBJECT(view), "wd-reloads", reloads, [](gpointer p) { delete static_cast<Reloads*>(p); });
  }
  const gint64 now = g_get_monotonic_time();
  reloads->quick = reloads->last_us != 0 && now - reloads->last_us < kSoonUs ? reloads->quick + 1 : 0;
  reloads->last_us = now;
  const char* at = webkit_web_view_get_uri(view);
  std::string address = at ? at : "";
  if (reloads->quick >= 2 || address.empty()) {
    log_line("host", "the web process of " + guard->label + " " + why + " again: the page is left as it is");
    if (auto host = guard->host.lock()) host->fail_page_evals(guard->label, why);
    return;
  }
  if (reloads->quick == 1) address = address.substr(0, address.find('#'));
  log_line("host", "the web process of " + guard->label + " " + why + ": loading its page again");
  if (auto host = guard->host.lock()) host->on_page_gone(guard->label, why);
  // Once the signal is over: WebKit is still taking the old process down while it runs.
  struct Load {
    WebKitWebView* view;
    std::string address;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) {
        auto* load = static_cast<Load*>(data);
        webkit_web_view_load_uri(load->view, load->address.c_str());
        return G_SOURCE_REMOVE;
      },
      new Load{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(address)},
      +[](gpointer data) {
        auto* load = static_cast<Load*>(data);
        g_object_unref(load->view);
        delete load;
      });
}

// A page that shows a new document of its own once it was ready (location.reload(), a link the
// navigation filter lets through) never answers the scripts the old one was running.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || !guard->ui->find(guard->label)) return;
  if (auto host = guard->host.lock()) host->on_page_loaded_again(guard->label);
}

// A web process that stops answering (a script that never ends, a lock that is never let go
// inside the media player) leaves the window just as dead, but nothing ends it. WebKit tells,
// some 3 s after the page last failed to answer the person's input; when the page still
// doesn't answer after a grace, the host ends its web process, and the page is loaded again as
// above, under the same guard against loops. A page that is only slow keeps its process: on a
// busy machine opening a project can hold a page for seconds, so the grace is long and the
// page is said not to answer only when it is ended.
constexpr guint kUnansweredGraceMs = 12000;
constexpr const char* kUnansweredCheck = "wd-unanswered-check";

struct UnansweredCheck {
  WebKitWebView* view;  // a reference of its own
  GtkHost::Ui* ui;
  std::string label;
};

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  if (webkit_web_view_get_is_web_process_responsive(view)) return;
  if (g_object_get_data(G_OBJECT(view), kUnansweredCheck)) return;  // a check is on its way
  UiWindow* w = guard->ui->find(guard->label);
  if (!w || w->view != view) return;  // a window going away
  g_object_set_data(G_OBJECT(view), kUnansweredCheck, GINT_TO_POINTER(1));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kUnansweredGraceMs,
      +[](gpointer data) {
        auto* check = static_cast<UnansweredCheck*>(data);
        g_object_set_data(G_OBJECT(check->view), kUnansweredCheck, nullptr);
        UiWindow* w = check->ui->find(check->label);
        if (!w || w->view != check->view || webkit_web_view_get_is_web_process_responsive(check->view)) {
          return G_SOURCE_REMOVE;
        }
        log_line("host", "the page of " + check->label + " doesn't answer");
        g_object_set_data(G_OBJECT(check->view), kEndedUnanswering, GINT_TO_POINTER(1));
        webkit_web_view_terminate_web_process(check->view);
        return G_SOURCE_REMOVE;
      },
      new UnansweredCheck{WEBKIT_WEB_VIEW(g_object_ref(view)), guard->ui, guard->label},
      +[](gpointer data) {
        auto* check = static_cast<UnansweredCheck*>(data);
        g_object_unref(check->view);
        delete check;
      });
}

// WebKit looks at a page's answers to keys, but a press of the mouse on a page that stopped
// answering may never be passed on (it waits behind the pointer's last move): a press also asks
// the page for a small script, and a page that hasn't run it when WebKit and the grace above
// would have given up is handled the same way.
constexpr guint kPressAnswerMs = 3000 + kUnansweredGraceMs;
constexpr const char* kPressCheck = "wd-press-check";

struct PressCheck {
  PressCheck(WebKitWebView* v, GtkHost::Ui* u, std::string l)
      : view(WEBKIT_WEB_VIEW(g_object_ref(v))), ui(u), label(std::move(l)) {}
  PressCheck(const PressCheck&) = delete;
  PressCheck& operator=(const PressCheck&) = delete;
  ~PressCheck() { g_object_unref(view); }
  WebKitWebView* view;  // a reference of its own
  GtkHost::Ui* ui;
  std::string label;
  bool answered = false;
};

gboolean on_button_press(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* guard = static_cast<ViewGuard*>(data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  if (g_object_get_data(G_OBJECT(view), kPressCheck) || g_object_get_data(G_OBJECT(view), kUnansweredCheck)) return FALSE;
  UiWindow* w = guard->ui->find(guard->label);
  if (!w || w->view != view) return FALSE;
  g_object_set_data(G_OBJECT(view), kPressCheck, GINT_TO_POINTER(1));
  auto check = std::make_shared<PressCheck>(view, guard->ui, guard->label);
  webkit_web_view_evaluate_javascript(
      view, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PressCheck>> check(static_cast<std::shared_ptr<PressCheck>*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        (*check)->answered = true;
        g_object_set_data(source, kPressCheck, nullptr);  // the next press asks again
      },
      new std::shared_ptr<PressCheck>(check));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPressAnswerMs,
      +[](gpointer data) {
        const auto& check = *static_cast<std::shared_ptr<PressCheck>*>(data);
        if (check->answered) return G_SOURCE_REMOVE;
        g_object_set_data(G_OBJECT(check->view), kPressCheck, nullptr);
        UiWindow* w = check->ui->find(check->label);
        if (!w || w->view != check->view) return G_SOURCE_REMOVE;
        log_line("host", "the page of " + check->label + " doesn't answer");
        g_object_set_data(G_OBJECT(check->view), kEndedUnanswering, GINT_TO_POINTER(1));
        webkit_web_view_terminate_web_process(check->view);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<PressCheck>(check),
      +[](gpointer data) { delete static_cast<std::shared_ptr<PressCheck>*>(data); });
  return FALSE;
}

void free_guard(gpointer data, GClosure*) { delete static_cast<ViewGuard*>(data); }

// A window that is hidden or covered keeps its page's timers and drawing running: WebKit would
// otherwise run a hidden page's timers about once a second and hold its CSS animations.
void keep_hidden_pages_running(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (g_strcmp0(id, "HiddenPageDOMTimerThrottling") == 0 || g_strcmp0(id, "HiddenPageCSSAnimationSuspension") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

WebKitWebView* GtkHost::make_web_view(const std::string& label, const WindowSpec& spec) {
  std::vector<PageScript> scripts;
  scripts.push_back({"window", page_texts().window_script});
  for (const auto& [name, text] : page_texts().scripts) scripts.push_back({name, text});
  scripts.push_back({"selftest", page_texts().selftest_script});
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_user_script(content, compose_page_script(page_texts().shim, page_texts().bridge, scripts, label, selftest()));
  if (spec.button_inset && !page_texts().caption_buttons.empty()) {
    add_user_script(content, caption_buttons_script(page_texts().caption_buttons, spec.bar_height));
  }
  // Media may start without a gesture (WebKitGTK has no autoplay permission request to answer).
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ui_->context, "user-content-manager",
                                            content, "website-policies", policies, nullptr));
  g_object_unref(content);
  g_object_unref(policies);
  set_web_view_label(view, label);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  keep_hidden_pages_running(settings);

  auto connect = [&](const char* signal, GCallback cb) {
    g_signal_connect_data(view, signal, cb, new ViewGuard{ui_.get(), page_origin(scheme_), label, weak_from_this()}, free_guard,
                          static_cast<GConnectFlags>(0));
  };
  connect("decide-policy", G_CALLBACK(on_decide_policy));
  connect("permission-request", G_CALLBACK(on_permission_request));
  connect("web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect("load-changed", G_CALLBACK(on_load_changed));
  connect("notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed));
  connect("button-press-event", G_CALLBACK(on_button_press));
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

namespace {

struct ScriptRun {
  std::weak_ptr<GtkHost> host;
  std::string label;
  std::optional<uint64_t> eval_id;
};

// Whether a script parses, checked in a script context of the host's own: nothing runs and the
// page hears nothing. User-interface thread only.
bool parses(const std::string& code) {
  static JSCContext* checker = jsc_context_new();
  JSCException* exception = nullptr;
  JSCCheckSyntaxResult result = jsc_context_check_syntax(checker, code.c_str(), static_cast<gssize>(code.size()),
                                                         JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
  if (exception) g_object_unref(exception);
  return result == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
}

}  // namespace

void GtkHost::run_eval(const std::string& label, uint64_t id, const std::string& script) {
  if (!attached()) return;
  ui_thread_.post([self = weak_from_this(), label, id, script] {
    auto host = self.lock();
    if (!host) return;
    // The expression form answers the script's value; a script of statements does not make one
    // expression, and runs as the body of the function instead (answering what it returns).
    std::string expression = eval_expression_script(id, script);
    std::string statements = eval_statement_script(id, script);
    bool as_statements = !parses(expression) && parses(statements);
    host->run_script_on_ui(label, as_statements ? statements : expression, id);
  });
}

void GtkHost::run_script_on_ui(const std::string& label, const std::string& script, std::optional<uint64_t> eval_id) {
  UiWindow* w = ui_ ? ui_->find(label) : nullptr;
  if (!w) return;  // an eval waiting for it ends by its time limit
  std::string text = script + ";0";  // the completion value sent back is a small number
  auto* run = new ScriptRun{weak_from_this(), label, eval_id};
  webkit_web_view_evaluate_javascript(
      w->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (!error) return;
        std::string why = error->message ? error->message : "the script didn't run";
        // The scripts run here end with a small number: no result at all means the page that
        // ran it went away under it (its web process ended).
        if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
          why = "the page did not answer: the page of " + run->label + " went away while it ran the script";
        }
        g_error_free(error);
        auto host = run->host.lock();
        if (host && run->eval_id) {
          host->on_eval_answer(*run->eval_id, Json(false), Json(why));
        } else {
          log_line("host", run->label + ": " + why);
        }
      },
      run);
}

void start_page_picture(UiWindow& w, OneShotSender<PngResult> tx) {
  auto* slot = new OneShotSender<PngResult>(std::move(tx));
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OneShotSender<PngResult>> slot(static_cast<OneShotSender<PngResult>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A refused picture is logged and its answer slot closed: the caller answers that no
        // picture came back.
        if (!surface) {
          log_line("host", std::string("no picture of the page: ") + (error && error->message ? error->message : "the capture failed"));
          if (error) g_error_free(error);
          return;
        }
        std::string png;
        cairo_status_t status = cairo_surface_write_to_png_stream(
            surface,
            +[](void* out, const unsigned char* bytes, unsigned int n) {
              static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), n);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          log_line("host", std::string("no picture of the page: ") + cairo_status_to_string(status));
        } else {
          slot->send(std::move(png));
        }
      },
      slot);
}

void run_edit_command_on_ui(UiWindow& w, EditKey key) {
  const char* command = key == EditKey::Cut ? WEBKIT_EDITING_COMMAND_CUT
                        : key == EditKey::Copy ? WEBKIT_EDITING_COMMAND_COPY
                                               : WEBKIT_EDITING_COMMAND_PASTE;
  webkit_web_view_execute_editing_command(w.view, command);
}

}  // namespace wd
