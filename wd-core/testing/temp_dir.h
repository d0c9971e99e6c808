// A fresh folder for one test, under $WD_TEST_TMP when set (CTest sets it to a folder of the
// build) or else the system's temporary folder; removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wd::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "test") {
    const char* base = std::getenv("WD_TEST_TMP");
    const std::filesystem::path root =
        std::filesystem::absolute(base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path());
    std::filesystem::create_directories(root);
    std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder under " + root.string());
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }
  std::string file(std::string_view name) const { return (path_ / std::string(name)).string(); }
  // Writes `bytes` to `name` (its folders made as needed) and gives the file's path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const auto p = path_ / std::string(name);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace wd::test
