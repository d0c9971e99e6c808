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

#include "wd-core/app_info.h"

namespace wd {

std::string secret_piece_name(const std::string& key, size_t n) {
  return current_app_info().display_name + "/" + key + "/" + std::to_string(n);
}

std::vector<std::string> split_secret(const std::string& value) {
  size_t count = value.empty() ? 1 : (value.size() + kSecretPieceBytes - 1) / kSecretPieceBytes;
  std::vector<std::string> pieces;
  for (size_t k = 0; k < count; ++k) pieces.push_back(value.substr(k * kSecretPieceBytes, kSecretPieceBytes));
  pieces[0].insert(pieces[0].begin(), static_cast<char>(static_cast<unsigned char>(count)));
  return pieces;
}

Result<std::optional<std::string>> PieceSecrets::get(const std::string& key) {
  WD_TRY(auto first, store_->read(secret_piece_name(key, 0)));
  if (!first || first->empty()) return std::optional<std::string>();
  size_t count = static_cast<unsigned char>((*first)[0]);
  std::string value = first->substr(1);
  for (size_t k = 1; k < count; ++k) {
    WD_TRY(auto piece, store_->read(secret_piece_name(key, k)));
    if (!piece) return fail("A piece of the sign-in is missing.");
    value += *piece;
  }
  return std::optional<std::string>(std::move(value));
}

Result<void> PieceSecrets::set(const std::string& key, const std::string& value) {
  if (value.size() > kMaxSecretBytes) return fail("That's too long to keep.");
  auto pieces = split_secret(value);
  for (size_t k = pieces.size(); k-- > 0;) WD_TRY_VOID(store_->write(secret_piece_name(key, k), pieces[k]));
  return remove_from(key, pieces.size());
}

Result<void> PieceSecrets::remove(const std::string& key) { return remove_from(key, 0); }

Result<void> PieceSecrets::remove_from(const std::string& key, size_t first) {
  for (size_t k = first;; ++k) {
    WD_TRY(bool was_there, store_->erase(secret_piece_name(key, k)));
    if (!was_there) return {};
  }
}

}  // namespace wd
