/*
 * Shows a question as a GTK message dialog and returns at once; the answer comes later through the
 * dialog's "response" signal. The question and callback travel in a heap object owned by that
 * signal connection, and the handler turns GTK's response code into a button index.
 */
#include "wd-app/linux/question_dialog.h"

#include "wd-app/question_box.h"

namespace wd {

namespace {

struct Asked {
  Question question;
  std::function<void(size_t)> answer;
};

}  // namespace

void show_question_dialog(GtkWindow* parent, const std::string& title, const Question& question,
                          std::function<void(size_t)> answer) {
  // The texts go through "%s", so a percent sign in a question is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", question.message.c_str());
  if (!question.detail.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Button i answers with kFirstButtonResponse + i, which question_answer maps back to an index.
  for (size_t i = 0; i < question.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), question.buttons[i].c_str(), kFirstButtonResponse + static_cast<int>(i));
  if (!question.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), kFirstButtonResponse);
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* asked = static_cast<Asked*>(data);
                          size_t index = question_answer(response, asked->question.buttons.size(), asked->question.escape);
                          // Destroying the dialog releases the connection that owns asked, so the
                          // callback is moved out first and runs once the box is gone.
                          auto answer = std::move(asked->answer);
                          asked->answer = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                          if (answer) answer(index);
                        }),
                        new Asked{question, std::move(answer)},
                        +[](gpointer data, GClosure*) { delete static_cast<Asked*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
}

}  // namespace wd
