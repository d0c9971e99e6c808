/*
 * These tests run PieceSecrets over an in-memory map, so they can look at the stored pieces as
 * well as at what get returns. A value is cut into pieces of up to 2400 value bytes, and the first
 * piece starts with one extra byte that holds the piece count. The cases cover the size limits,
 * replacing and removing values, and writes that fail part-way. The test and PieceSecrets share
 * the store through a shared_ptr.
 */
#include "wd-core/secrets.h"

#include <gtest/gtest.h>

namespace wd {
namespace {

// Pieces in a map; writes can be made to fail from a given count on.
class MapPieces : public SecretPieceStore {
 public:
  std::map<std::string, std::string> pieces;
  int writes_before_failure = -1;  // -1: never fails

  Result<std::optional<std::string>> read(const std::string& name) override {
    auto it = pieces.find(name);
    if (it == pieces.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write(const std::string& name, const std::string& bytes) override {
    // The check comes before the map is touched, so a failed write changes nothing. The counter
    // stays at 0 once it gets there: from 2, two writes succeed and each later one fails until a
    // test sets it again.
    if (writes_before_failure == 0) return fail("The keyring is locked.");
    if (writes_before_failure > 0) --writes_before_failure;
    pieces[name] = bytes;
    return {};
  }
  Result<bool> erase(const std::string& name) override { return pieces.erase(name) > 0; }
};

// The pattern repeats every 256 bytes and 2400 is not a multiple of that, so piece 0 starts with 3
// and piece 1 with 163, and swapped pieces would show. Byte 219 is zero, which catches handling as
// a C string.
std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(PieceSecrets, SplitsIntoCountedPiecesAndReadsThemBack) {
  // The count byte comes on top of the 2400, so 2400 bytes give one piece of 2401, and 2401 bytes
  // give a second piece of 1. The largest case is 255 * 2400 = 612000, as 255 is the highest count
  // one byte can hold.
  struct Case {
    size_t size;
    size_t pieces;
    size_t last_piece_bytes;
  } cases[] = {{0, 1, 1}, {1, 1, 2}, {2400, 1, 2401}, {2401, 2, 1}, {4800, 2, 2400}, {612000, 255, 2400}};
  for (const auto& c : cases) {
    auto store = std::make_shared<MapPieces>();
    PieceSecrets secrets(store);
    std::string value = bytes_of(c.size);
    ASSERT_TRUE(secrets.set("k", value).ok()) << c.size;
    EXPECT_EQ(store->pieces.size(), c.pieces) << c.size;
    const std::string& first = store->pieces.at("Test App/k/0");
    EXPECT_EQ(static_cast<unsigned char>(first[0]), c.pieces) << c.size;
    EXPECT_EQ(store->pieces.at("Test App/k/" + std::to_string(c.pieces - 1)).size(), c.last_piece_bytes) << c.size;
    auto back = secrets.get("k");
    ASSERT_TRUE(back.ok() && back->has_value()) << c.size;
    EXPECT_EQ(**back, value) << c.size;  // an empty value reads back empty, not as none
  }
}

TEST(PieceSecrets, RefusesTooLongAndAnswersNoneForUnknownKeys) {
  auto store = std::make_shared<MapPieces>();
  PieceSecrets secrets(store);
  auto r = secrets.set("k", bytes_of(612001));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "That's too long to keep.");
  EXPECT_TRUE(store->pieces.empty());
  auto none = secrets.get("never");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(secrets.remove("never").ok());
}

TEST(PieceSecrets, ShortValueOverLongLeavesNoOldPiece) {
  auto store = std::make_shared<MapPieces>();
  PieceSecrets secrets(store);
  ASSERT_TRUE(secrets.set("k", bytes_of(10000)).ok());  // 5 pieces
  ASSERT_TRUE(secrets.set("k", "short").ok());
  EXPECT_EQ(store->pieces.size(), 1u);
  EXPECT_EQ(**secrets.get("k"), "short");
  ASSERT_TRUE(secrets.remove("k").ok());
  EXPECT_TRUE(store->pieces.empty());
}

TEST(PieceSecrets, AFailedWriteKeepsTheOldValue) {
  auto store = std::make_shared<MapPieces>();
  PieceSecrets secrets(store);
  ASSERT_TRUE(secrets.set("k", "old secret").ok());
  store->writes_before_failure = 0;
  auto r = secrets.set("k", "new secret");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "The keyring is locked.");
  auto back = secrets.get("k");
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, "old secret");
}

std::string other_bytes_of(size_t n) {
  std::string s = bytes_of(n);
  // XOR with a nonzero constant changes every byte, so old and new differ at each position they
  // share and a mix can equal neither.
  for (char& c : s) c = static_cast<char>(c ^ 0x5A);
  return s;
}

// A set that fails at any of its writes leaves the old value whole, with no stray piece; after
// a set that succeeds the new value reads back, whatever the sizes on both sides.
TEST(PieceSecrets, AReadGivesTheOldValueOrTheNewNeverAMix) {
  const size_t sizes[] = {10, 4800, 7200};
  for (size_t old_size : sizes) {
    for (size_t new_size : sizes) {
      const size_t new_pieces = split_secret(bytes_of(new_size)).size();
      // fail_at is the number of writes that succeed first, so the loop breaks the set at each
      // piece of the new value. Later writes fail too, so a set can't pass by writing the old
      // value back; erasing still works.
      for (int fail_at = 0; fail_at < static_cast<int>(new_pieces); ++fail_at) {
        auto store = std::make_shared<MapPieces>();
        PieceSecrets secrets(store);
        const std::string old_value = bytes_of(old_size), new_value = other_bytes_of(new_size);
        ASSERT_TRUE(secrets.set("k", old_value).ok());
        const size_t old_pieces = store->pieces.size();
        store->writes_before_failure = fail_at;
        EXPECT_FALSE(secrets.set("k", new_value).ok());
        auto back = secrets.get("k");
        ASSERT_TRUE(back.ok() && back->has_value()) << old_size << " " << new_size << " " << fail_at;
        EXPECT_TRUE(**back == old_value) << old_size << " -> " << new_size << ", write " << fail_at << " failed";
        EXPECT_EQ(store->pieces.size(), old_pieces) << old_size << " " << new_size << " " << fail_at;
        store->writes_before_failure = -1;
        ASSERT_TRUE(secrets.set("k", new_value).ok());
        EXPECT_TRUE(**secrets.get("k") == new_value) << old_size << " -> " << new_size;
        EXPECT_EQ(store->pieces.size(), new_pieces) << old_size << " " << new_size;
        ASSERT_TRUE(secrets.remove("k").ok());
        EXPECT_TRUE(store->pieces.empty());
      }
    }
  }
}

TEST(PieceSecrets, AMissingMiddlePieceIsAFailure) {
  auto store = std::make_shared<MapPieces>();
  PieceSecrets secrets(store);
  ASSERT_TRUE(secrets.set("k", bytes_of(7000)).ok());
  // 7000 bytes make three pieces, 0 to 2. With piece 1 gone, get must report an error and neither
  // join the rest nor answer none.
  store->pieces.erase("Test App/k/1");
  auto r = secrets.get("k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "A piece of the sign-in is missing.");
}

}  // namespace
}  // namespace wd
