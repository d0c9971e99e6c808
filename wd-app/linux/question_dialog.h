// The question box on GTK: a message dialog with the question's message, its detail below, and
// one button per text in order (the first is the default), titled with the program's name. It
// does not block: the answer (question_answer) reaches `answer` on the user-interface thread
// once the box is closed. Call on the user-interface thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "wd-app/host.h"

namespace wd {

void show_question_dialog(GtkWindow* parent, const std::string& title, const Question& question,
                          std::function<void(size_t)> answer);

}  // namespace wd
