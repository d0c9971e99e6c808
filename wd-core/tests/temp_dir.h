// A fresh folder for one test, under $WD_TEST_TMP when set (CTest sets it), removed afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace wd::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("WD_TEST_TMP");
    // An empty WD_TEST_TMP counts as unset. The path is made absolute, so a later change of
    // working directory doesn't move the folder.
    std::filesystem::path root =
        std::filesystem::absolute(base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path());
    std::filesystem::create_directories(root);
    std::string templ = (root / "wd-core-XXXXXX").string();
    // mkdtemp creates the folder and writes its unique name over the X's in templ, so path_ is set
    // only afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace wd::test
