// A fresh folder under $WD_TEST_TMP (else /tmp), removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wd::test {

class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("WD_TEST_TMP");
    // An empty WD_TEST_TMP counts as unset.
    std::filesystem::path base = root && *root ? root : "/tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = (base / "wd-app-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it needs tmpl's own writable
    // buffer.
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = std::filesystem::canonical(made);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the original still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::string write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace wd::test
