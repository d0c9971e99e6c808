#include "wd-app/hand_off.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "wd-core/fs.h"
#include "wd-core/json.h"
#include "wd-core/log.h"

namespace wd {

namespace fs = std::filesystem;

fs::path hand_off_folder(const Folders& folders) { return folders.user_data / "opening"; }

std::string hand_off_text(const std::vector<std::string>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void hand_off_to_running_copy(const fs::path& folder, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  std::string stem = std::to_string(ns) + "-" + std::to_string(::getpid());
  auto failed = [](const std::string& why) { log_line("app", "can't pass the files to the running copy: " + why); };

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  fs::path part = folder / (stem + ".part");
  // Not write_atomically: the ".part" name is what the running copy knows to skip.
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return failed(os_error_now().message);
  std::string text = hand_off_text(paths);
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  written = (std::fflush(f) == 0) && written && ::fsync(::fileno(f)) == 0;
  int write_errno = errno;
  std::fclose(f);
  if (!written) {
    fs::remove(part, ec);
    return failed(os_error(write_errno).message);
  }
  fs::rename(part, folder / (stem + ".json"), ec);
  if (ec) {
    fs::remove(part, ec);
    return failed(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  }
}

std::vector<std::string> read_hand_off_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::error_code kind_ec;
    bool regular = it->is_regular_file(kind_ec);
    if (regular && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<std::string> out;
  for (const auto& file : files) {
    auto bytes = read_file_bytes(file);
    if (bytes) {
      Json list = Json::parse(*bytes, nullptr, false);
      bool texts = list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& j) { return j.is_string(); });
      if (texts) {
        for (const auto& j : list) out.push_back(j.get<std::string>());
      }
    }
    fs::remove(file, ec);
  }
  return out;
}

}  // namespace wd
