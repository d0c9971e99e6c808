// What a native file dialog is given, worked out from the host's arguments: the title, where it
// starts, the name it suggests and the kinds of file it offers. Pure: the GTK dialogs read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wd-app/host.h"

namespace wd {

struct DialogDescription {
  std::string title;
  std::optional<std::string> start_folder;
  std::optional<std::string> suggested_name;
  std::optional<std::string> button;  // the accept button's text; none: the desktop's own
  std::vector<FileKind> kinds;  // in the order offered
};

// A choice of the dialog's file-type list: its name and its patterns.
struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;
};

FileDialogOptions read_file_dialog_options(const Json& value);
FileKind read_file_kind(const Json& value);

// The save and many-files dialogs: an existing folder is the start; otherwise the path's parent,
// when it is an existing folder, is the start and the last component is the suggested name.
DialogDescription dialog_from_options(const FileDialogOptions& options);
// One kind, always (also without endings); no start, no name.
DialogDescription dialog_for_file(std::string title, FileKind kind);
// An empty start is no start.
DialogDescription dialog_for_folder(std::string title, const std::optional<std::string>& start);

// One choice per kind, each ending e as a pattern matching "*.e" in any letter case; with no kinds
// the one choice "All Files" with "*".
std::vector<DialogFilter> dialog_filters(const DialogDescription& d);
// "*.mp4" that matches whatever the case of the letters: "*.[mM][pP]4".
std::string case_free_pattern(const std::string& ending);
// The accept button's label for GTK, which reads "_" as the mark of a mnemonic: each one doubled,
// so the text shows as it stands. None without a button text.
std::optional<std::string> accept_label(const DialogDescription& d);
// The first ending of the first kind, or none.
std::optional<std::string> default_extension(const DialogDescription& d);
// A saved path whose file name has no extension gets the default one.
std::string with_default_extension(const std::string& path, const DialogDescription& d);

}  // namespace wd
