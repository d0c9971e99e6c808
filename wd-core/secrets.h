// Secrets: small secret byte strings by key, kept outside the program's own files. Values of at
// most 612000 bytes. PieceSecrets keeps each value in pieces of 2400 bytes under the names
// "<display name>/<key>/<n>" through a small store of named pieces (the Linux one is libsecret,
// in linux/); piece 0 begins with one byte holding the number of pieces. MemorySecrets serves
// self-test mode.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wd-core/result.h"

namespace wd {

inline constexpr size_t kMaxSecretBytes = 612000;
inline constexpr size_t kSecretPieceBytes = 2400;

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

// A store of named byte strings: the system's keyring, or a map in tests.
class SecretPieceStore {
 public:
  virtual ~SecretPieceStore() = default;
  // The bytes, or nothing when no piece has the name.
  virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
  virtual Result<void> write(const std::string& name, const std::string& bytes) = 0;
  // True when a piece was there and is gone now; false when there was none.
  virtual Result<bool> erase(const std::string& name) = 0;
};

// "<display name>/<key>/<n>" with the display name of the current application facts.
std::string secret_piece_name(const std::string& key, size_t n);
// The pieces of a value: max(1, ceil(n / 2400)); piece 0 starts with the count byte.
std::vector<std::string> split_secret(const std::string& value);

// No lock of its own: two sets of one key at the same time may mix their pieces.
class PieceSecrets final : public Secrets {
 public:
  explicit PieceSecrets(std::shared_ptr<SecretPieceStore> store) : store_(std::move(store)) {}
  Result<std::optional<std::string>> get(const std::string& key) override;
  // The new pieces are written first (piece 0, with the count, last) and only then are the old
  // value's pieces beyond the new count removed: a write that fails leaves the old value's count
  // in place instead of a key with nothing under it.
  Result<void> set(const std::string& key, const std::string& value) override;
  Result<void> remove(const std::string& key) override;

 private:
  Result<void> remove_from(const std::string& key, size_t first);
  std::shared_ptr<SecretPieceStore> store_;
};

}  // namespace wd
