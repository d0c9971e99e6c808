/*
 * Checks the mapping between the words in JSON and the enum values. A word's position in its
 * WordList is the number of its enum value; deserialize_word goes from JSON to the value and
 * word_of goes back. Reordering a list therefore changes which value each word reads as.
 */
#include <gtest/gtest.h>

#include <string>

#include "fenn-engine/project/words.h"
#include "support.h"

namespace fenn {
namespace {

using testing::parse;

// Every word of a list reads, as a text and as the one-key object, to its position.
template <Word E>
void expect_all_words_read() {
  // The same assertions serve each list, so the trace says which one failed.
  SCOPED_TRACE(std::string(WordList<E>::name));
  const auto& words = WordList<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto as_text = deserialize_word<E>(Json(std::string(words[i])));
    ASSERT_TRUE(as_text.ok());
    EXPECT_EQ(static_cast<std::size_t>(*as_text), i);
    Json one_key = Json::object();
    // The object form is the word as the only key with null as its value, such as {"main": null}.
    one_key[std::string(words[i])] = nullptr;
    auto as_object = deserialize_word<E>(one_key);
    ASSERT_TRUE(as_object.ok());
    EXPECT_EQ(static_cast<std::size_t>(*as_object), i);
    EXPECT_EQ(word_of(static_cast<E>(i)), words[i]);
  }
}

TEST(Words, EveryListReadsItsWordsInDeclaredOrder) {
  expect_all_words_read<WindowShape>();
  expect_all_words_read<TrackKind>();
  expect_all_words_read<ClipType>();
  expect_all_words_read<Fit>();
  expect_all_words_read<TransKind>();
  expect_all_words_read<Quality>();
  expect_all_words_read<Codec>();
  expect_all_words_read<Ease>();
  expect_all_words_read<HideKind>();
  expect_all_words_read<HideShape>();
  // The two shape lists hold the same words in opposite orders.
  EXPECT_EQ(static_cast<int>(*deserialize_word<WindowShape>(Json("rect"))), 1);
  // "rect" is 1 in WindowShape but 0 in HideShape, so a number must not be carried from one enum
  // to the other.
  EXPECT_EQ(static_cast<int>(*deserialize_word<HideShape>(Json("rect"))), 0);
}

TEST(Words, RefusesEverythingElse) {
  // Matching is exact, with no trimming or case folding. An object needs exactly one key, so the
  // length errors report 0 and 2, and that key's value must be null.
  const testing::Case cases[] = {
      {R"("Main")", "unknown variant `Main`, expected one of `main`, `overlay`, `text` or `audio`"},
      {R"(" main")", "unknown variant"},
      {R"("")", "unknown variant ``"},
      {R"({"main": 1})", "invalid type: integer `1`"},
      {R"({"main": {}})", "invalid type"},
      {R"({"Main": null})", "unknown variant `Main`"},
      {R"({})", "invalid length 0"},
      {R"({"main": null, "text": null})", "invalid length 2"},
      {R"(0)", "invalid type: integer `0`, expected enum TrackKind"},
      {R"(null)", "invalid type: null"},
      {R"(["main"])", "invalid type: sequence"},
      {R"(true)", "invalid type: boolean"},
  };
  // The lambda fixes the enum type, giving run_cases a plain callable to apply to each parsed
  // value.
  testing::run_cases(cases, [](const Json& v) { return deserialize_word<TrackKind>(v); });
}

TEST(Words, LongUnknownWordIsShortenedOnACharacterBoundary) {
  // 39 bytes, then two-byte characters across the 40-byte cut.
  const std::string word = std::string(39, 'a') + "\u00e9\u00e9\u00e9";
  // The first two-byte character fills bytes 40 and 41, so a cut at 40 would split it. It is
  // dropped whole, which leaves the 39 letters followed by the dots.
  auto r = deserialize_word<Fit>(parse("\"" + word + "\""));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("unknown variant `" + std::string(39, 'a') + "...`"), std::string::npos) << r.error();
  EXPECT_NO_THROW((void)Json(r.error()).dump());  // still valid UTF-8
}

}  // namespace
}  // namespace fenn
