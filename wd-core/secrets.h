// Secrets: small secret byte strings by key, kept outside the program's own files. Values of at
// most 612000 bytes. The Linux store lives in linux/; MemorySecrets serves self-test mode.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "wd-core/result.h"

namespace wd {

inline constexpr size_t kMaxSecretBytes = 612000;

class Secrets {
 public:
  virtual ~Secrets() = default;
  // The value, or nothing when nothing is kept under the key.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  // "That's too long to keep." over kMaxSecretBytes.
  virtual Result<void> set(const std::string& key, const std::string& value) = 0;
  // Deleting a key that holds nothing succeeds.
  virtual Result<void> remove(const std::string& key) = 0;
};

class MemorySecrets final : public Secrets {
 public:
  Result<std::optional<std::string>> get(const std::string& key) override;
  Result<void> set(const std::string& key, const std::string& value) override;
  Result<void> remove(const std::string& key) override;

 private:
  std::mutex m_;
  std::map<std::string, std::string> values_;
};

}  // namespace wd
