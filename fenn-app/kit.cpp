/*
 * Forwards each call to the wd libraries and keeps no state of its own, turning their types into
 * this namespace's where the two differ.
 */
#include "fenn-app/kit.h"

#include <cstring>

#include <fmt/format.h>

#include "wd-app/page_server.h"
#include "wd-core/free_name.h"
#include "wd-core/fs.h"
#include "wd-core/json_text.h"
#include "wd-core/log.h"

namespace fenn::kit {
namespace fs = std::filesystem;

std::string os_error_text(int code) { return wd::os_error(code).message; }

wd::Result<void> write_atomically(const fs::path& path, std::string_view bytes, FolderSync sync) {
  // The two FolderSync enums are separate types, so the value is mapped by hand.
  return wd::write_atomically(path, bytes, sync == FolderSync::Yes ? wd::FolderSync::yes : wd::FolderSync::no);
}

std::string json_repair(std::string_view bytes) { return wd::json_repair(bytes); }

wd::Result<fs::path> free_name(const fs::path& folder, std::string_view base) {
  auto made = wd::free_name(folder, base);
  if (!made.ok()) return std::move(made).take_error();
  // Only the path of the made folder is passed on.
  return made->path;
}

void log_line(std::string_view tag, std::string_view message) { wd::log_str(tag, message); }

bool has_mime_type(const fs::path& path) { return wd::mime_type_for(path.native()).has_value(); }

}  // namespace fenn::kit
