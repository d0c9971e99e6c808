// The file choosers and the question box. The user-interface thread only starts them: a chooser
// is a GtkFileChooserNative (the desktop's portal where there is one, else GTK's own dialog) and a
// question a GtkMessageDialog, both shown without a nested main loop; their answers come back
// through one-shot channels that the calling task awaits on the runtime, without a time limit.
#include <gtk/gtk.h>

#include <filesystem>

#include "wd-app/dialog_options.h"
#include "wd-app/linux/gtk_ui.h"
#include "wd-app/linux/question_dialog.h"
#include "wd-app/question_box.h"
#include "wd-core/app_info.h"

namespace wd {

namespace {

using Paths = std::vector<std::string>;

struct OpenChooser {
  GtkHost::Chooser kind;
  DialogDescription description;
  OneShotSender<Paths> answer;  // closed without a value when the chooser goes unanswered
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenChooser*>(data);
  Paths paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      std::string path = static_cast<const char*>(f->data);
      if (open->kind == GtkHost::Chooser::Save) path = with_default_extension(path, open->description);
      paths.push_back(std::move(path));
    }
    g_slist_free_full(files, g_free);
  }
  open->answer.send(std::move(paths));
  g_object_unref(dialog);  // the last reference: the chooser and `open` go
}

void start_chooser(GtkWindow* parent, GtkHost::Chooser kind, const DialogDescription& d,
                   OneShotSender<Paths> answer) {
  GtkFileChooserAction action = kind == GtkHost::Chooser::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : kind == GtkHost::Chooser::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::optional<std::string> accept = accept_label(d);
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(d.title.c_str(), parent, action, accept ? accept->c_str() : nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  if (kind == GtkHost::Chooser::Files) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (kind == GtkHost::Chooser::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (d.start_folder) gtk_file_chooser_set_current_folder(chooser, d.start_folder->c_str());
  if (d.suggested_name && kind == GtkHost::Chooser::Save)
    gtk_file_chooser_set_current_name(chooser, d.suggested_name->c_str());
  // An open dialog has no name to fill in: the suggested file, when it is there, is selected.
  if (d.suggested_name && d.start_folder && kind == GtkHost::Chooser::Files)
    gtk_file_chooser_select_filename(chooser,
                                     (std::filesystem::path(*d.start_folder) / *d.suggested_name).c_str());
  if (kind != GtkHost::Chooser::Folder) {
    for (const auto& f : dialog_filters(d)) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  g_signal_connect_data(
      native, "response", G_CALLBACK(on_chooser_response), new OpenChooser{kind, d, std::move(answer)},
      +[](gpointer data, GClosure*) { delete static_cast<OpenChooser*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

Task<std::vector<std::string>> GtkHost::run_chooser(std::string label, Chooser kind, DialogDescription d) {
  if (!attached()) co_return Paths{};
  using Pending = std::optional<OneShotReceiver<Paths>>;
  // Only the start waits for the user-interface thread (10 s); the person takes as long as they like.
  Pending pending = ask_window<Pending>(label, std::nullopt, [kind, d](UiWindow& w) -> Pending {
    auto [tx, rx] = make_oneshot<Paths>();
    start_chooser(w.window, kind, d, std::move(tx));
    return rx;
  });
  if (!pending) co_return Paths{};
  auto paths = co_await *pending;
  co_return paths.value_or(Paths{});
}

Task<std::optional<std::string>> GtkHost::choose_folder(std::string label, std::string title,
                                                        std::optional<std::string> start) {
  auto paths =
      co_await run_chooser(std::move(label), Chooser::Folder, dialog_for_folder(std::move(title), start));
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

Task<std::optional<std::string>> GtkHost::choose_file(std::string label, std::string title, FileKind kind) {
  auto paths = co_await run_chooser(std::move(label), Chooser::File,
                                    dialog_for_file(std::move(title), std::move(kind)));
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

Task<std::optional<std::string>> GtkHost::save_file(std::string label, FileDialogOptions options) {
  auto paths = co_await run_chooser(std::move(label), Chooser::Save, dialog_from_options(options));
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

Task<std::vector<std::string>> GtkHost::choose_files(std::string label, FileDialogOptions options) {
  co_return co_await run_chooser(std::move(label), Chooser::Files, dialog_from_options(options));
}

Task<size_t> GtkHost::ask(std::optional<std::string> label, Question question) {
  const size_t fallback = question_answer(std::nullopt, question.buttons.size(), question.escape);
  if (!attached()) co_return fallback;
  std::string caption = current_app_info().display_name;
  if (caption.empty() && !kinds().empty()) caption = kinds().front().spec.title;
  auto [tx, rx] = make_oneshot<size_t>();
  auto answer = std::make_shared<OneShotSender<size_t>>(std::move(tx));
  // Always through the loop's queue; a post dropped because the loop has ended closes the answer.
  ui_thread_.post_queued([self = weak_from_this(), label, question, caption, answer] {
    auto host = self.lock();
    if (!host) return;
    UiWindow* owner = label && host->ui_ ? host->ui_->find(*label) : nullptr;
    show_question_dialog(owner ? owner->window : nullptr, caption, question,
                         [answer](size_t i) { answer->send(i); });
  });
  auto index = co_await rx;
  co_return index.value_or(fallback);
}

// No application menu on this desktop: the window is only looked up.
Task<bool> GtkHost::set_app_menu(std::string label, Json, std::optional<std::string>, std::optional<std::string>) {
  (void)ask_window<bool>(label, false, [](UiWindow&) { return false; });
  co_return false;
}

}  // namespace wd
