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

std::string secret_piece_name(const std::string& key, size_t n, SecretBank bank) {
  return secret_piece_name(key, n) + (bank == SecretBank::second ? "b" : "");
}

std::vector<std::string> split_secret(const std::string& value, SecretBank bank) {
  size_t count = value.empty() ? 1 : (value.size() + kSecretPieceBytes - 1) / kSecretPieceBytes;
  std::vector<std::string> pieces;
  for (size_t k = 0; k < count; ++k) pieces.push_back(value.substr(k * kSecretPieceBytes, kSecretPieceBytes));
  std::string head(1, static_cast<char>(static_cast<unsigned char>(count)));
  if (count > 1) head.push_back(static_cast<char>(bank));
  pieces[0].insert(0, head);
  return pieces;
}

namespace {

// What piece 0 says of the value it begins: the piece count and the bank of the later pieces.
struct Head {
  size_t count = 1;
  SecretBank bank = SecretBank::first;
  size_t header_bytes = 1;
};

// Piece 0 holds at least its count byte; a bank byte follows for more than one piece.
std::optional<Head> read_head(const std::string& first) {
  Head h;
  h.count = static_cast<unsigned char>(first.at(0));
  if (h.count <= 1) return h;
  const unsigned bank = first.size() > 1 ? static_cast<unsigned char>(first.at(1)) : 2u;
  if (bank > 1) return std::nullopt;
  h.bank = static_cast<SecretBank>(bank);
  h.header_bytes = 2;
  return h;
}

SecretBank other(SecretBank bank) { return bank == SecretBank::first ? SecretBank::second : SecretBank::first; }

}  // namespace

Result<std::optional<std::string>> PieceSecrets::get(const std::string& key) {
  WD_TRY(auto first, store_->read(secret_piece_name(key, 0)));
  if (!first || first->empty()) return std::optional<std::string>();
  auto head = read_head(*first);
  if (!head) return fail("A piece of the sign-in is missing.");
  std::string value = first->substr(head->header_bytes);
  for (size_t k = 1; k < head->count; ++k) {
    WD_TRY(auto piece, store_->read(secret_piece_name(key, k, head->bank)));
    if (!piece) return fail("A piece of the sign-in is missing.");
    value += *piece;
  }
  return std::optional<std::string>(std::move(value));
}

Result<void> PieceSecrets::set(const std::string& key, const std::string& value) {
  if (value.size() > kMaxSecretBytes) return fail("That's too long to keep.");
  // The bank the kept value's later pieces are in; the new ones go to the other bank.
  WD_TRY(auto first, store_->read(secret_piece_name(key, 0)));
  std::optional<SecretBank> old_bank;
  if (first && !first->empty()) {
    auto head = read_head(*first);
    if (head && head->count > 1) old_bank = head->bank;
  }
  const SecretBank bank = old_bank ? other(*old_bank) : SecretBank::first;
  auto pieces = split_secret(value, bank);
  if (pieces.size() > 1) {
    WD_TRY_VOID(clear_bank(key, bank));  // what a failed set may have left there
    // In rising order, so that what a failure leaves is cleared up to the first missing piece.
    for (size_t k = 1; k < pieces.size(); ++k) {
      if (auto written = store_->write(secret_piece_name(key, k, bank), pieces[k]); !written) {
        (void)clear_bank(key, bank);
        return written;
      }
    }
  }
  // The one write that switches from the old value to the new one.
  if (auto written = store_->write(secret_piece_name(key, 0), pieces[0]); !written) {
    if (pieces.size() > 1) (void)clear_bank(key, bank);
    return written;
  }
  // The new value is kept; the old pieces are only left-overs now, and a failure to remove them
  // is mended by the next set or delete of the key.
  if (old_bank) (void)clear_bank(key, *old_bank);
  return {};
}

Result<void> PieceSecrets::remove(const std::string& key) {
  WD_TRY(bool was_there, store_->erase(secret_piece_name(key, 0)));
  (void)was_there;
  WD_TRY_VOID(clear_bank(key, SecretBank::first));
  return clear_bank(key, SecretBank::second);
}

Result<void> PieceSecrets::clear_bank(const std::string& key, SecretBank bank) {
  for (size_t k = 1;; ++k) {
    WD_TRY(bool was_there, store_->erase(secret_piece_name(key, k, bank)));
    if (!was_there) return {};
  }
}

}  // namespace wd
