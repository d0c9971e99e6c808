// Secrets: small secret byte strings by key, kept outside the program's own files. Values of at
// most 612000 bytes. PieceSecrets keeps each value in pieces of 2400 bytes under the names
// "<display name>/<key>/<n>" through a small store of named pieces (the Linux one is libsecret,
// in linux/); piece 0 begins with one byte holding the number of pieces (and, for more than
// one, the bank of the others: below). MemorySecrets serves self-test mode.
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

// A value of more than one piece keeps its pieces after piece 0 in one of two banks: the plain
// names ("<display name>/<key>/<n>") or the same names with "b" after them. A set writes the new
// value's later pieces into the bank the kept value does not use, and only then piece 0, which
// names the bank; so piece 0's one write switches from the old value to the new, and a set that
// fails on the way leaves the old value whole.
enum class SecretBank : unsigned char { first = 0, second = 1 };
std::string secret_piece_name(const std::string& key, size_t n, SecretBank bank);

// The pieces of a value: max(1, ceil(n / 2400)). Piece 0 starts with the count byte; for more
// than one piece a second byte names the bank (0 or 1) of the others.
std::vector<std::string> split_secret(const std::string& value, SecretBank bank = SecretBank::first);

// No lock of its own: two sets of one key at the same time may mix their pieces.
class PieceSecrets final : public Secrets {
 public:
  explicit PieceSecrets(std::shared_ptr<SecretPieceStore> store) : store_(std::move(store)) {}
  // The old value or the new one, never a mix of pieces of both.
  Result<std::optional<std::string>> get(const std::string& key) override;
  // The new value's later pieces first (1, 2, ...), then piece 0 (the switch), then the old
  // value's later pieces are removed. A failure before the switch leaves the old value as it was.
  Result<void> set(const std::string& key, const std::string& value) override;
  // Piece 0 first (the key then holds nothing), then both banks.
  Result<void> remove(const std::string& key) override;

 private:
  // Removes the pieces 1, 2, ... of one bank up to the first that is missing.
  Result<void> clear_bank(const std::string& key, SecretBank bank);
  std::shared_ptr<SecretPieceStore> store_;
};

}  // namespace wd
