// A fresh temporary folder for one test, under $WD_TEST_TMP when set; removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fenn::test {

// Owns one folder from construction to destruction. ok() tells whether it was made, and path() is
// empty when it wasn't.
class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("WD_TEST_TMP");
    std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string tmpl = (base / "sound-XXXXXX").string();
    // mkdtemp writes the real name over the X's in tmpl. When it fails, path_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    // With an error code, a failed removal doesn't throw out of the destructor, which would end
    // the program.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path path_;
};

}  // namespace fenn::test
