#include "wd-core/secrets.h"

namespace wd {

Result<std::optional<std::string>> MemorySecrets::get(const std::string& key) {
  std::lock_guard lock(m_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecrets::set(const std::string& key, const std::string& value) {
  if (value.size() > kMaxSecretBytes) return fail("That's too long to keep.");
  std::lock_guard lock(m_);
  values_[key] = value;
  return {};
}

Result<void> MemorySecrets::remove(const std::string& key) {
  std::lock_guard lock(m_);
  values_.erase(key);
  return {};
}

}  // namespace wd
