/*
 * Rewrites Mac wording in two passes. Each phrase row runs over the whole text, on the result of
 * the row before it; then one scan turns a run of modifier glyphs followed by a key into text such
 * as Ctrl+Shift+Z. Everything else is copied as it is, so other UTF-8 text comes through
 * unchanged.
 */
#include "wd-core/words.h"


namespace wd {

namespace {
struct Phrase {
  std::string_view from, to;
  bool whole_word;
};

// The rows of the pages' phrase table (renderer/platform.js), in their order. Longer phrases
// stand before the shorter ones they contain, and no "to" holds a later "from".
constexpr Phrase kPhrases[] = {
#include "words_table.inc"
};

// Bytes of non-ASCII characters are not word characters, so an accented letter next to a phrase
// counts as a boundary.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string apply(const Phrase& p, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(p.from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    size_t end = at + p.from.size();
    bool replace = true;
    if (p.whole_word) {
      // Before: the text as rewritten so far; after: the text still to come.
      bool before_ok = out.empty() || !is_word_char(out.back());
      bool after_ok = end >= text.size() || !is_word_char(text[end]);
      replace = before_ok && after_ok;
    }
    // A match inside a longer word is copied as it stands: Finder in Findered fails the test on
    // the letter after it, and the search goes on behind it.
    out.append(replace ? p.to : p.from);
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Each glyph is three bytes of UTF-8.
constexpr std::string_view kCtrl1 = "\u2303", kCtrl2 = "\u2318", kAlt = "\u2325", kShift = "\u21E7";

int glyph_at(std::string_view s, size_t i) {  // 1 Ctrl, 2 Alt, 3 Shift, 0 none
  std::string_view rest = s.substr(i);
  if (rest.starts_with(kCtrl1) || rest.starts_with(kCtrl2)) return 1;
  if (rest.starts_with(kAlt)) return 2;
  if (rest.starts_with(kShift)) return 3;
  return 0;
}

// Esc also matches the start of Escape; the remaining "ape" is then copied as plain text, which
// still gives Ctrl+Escape.
size_t key_length(std::string_view rest) {
  for (std::string_view name : {"Esc", "Return", "Space", "Delete"})
    if (rest.starts_with(name)) return name.size();
  if (!rest.empty() && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= '0' && rest[0] <= '9'))) return 1;
  return 0;
}
}  // namespace

std::string to_windows_words(RunsOnMac mac, std::string_view input) {
  std::string text(input);
  if (mac == RunsOnMac::yes) return text;
  for (const Phrase& p : kPhrases) text = apply(p, text);

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!glyph_at(text, i)) {
      out += text[i++];
      continue;
    }
    bool ctrl = false, alt = false, shift = false;
    size_t run_end = i;
    while (run_end < text.size()) {
      int g = glyph_at(text, run_end);
      if (!g) break;
      // Flags drop the order and repeats within the run, so Shift before Ctrl still comes out as
      // Ctrl+Shift+.
      ctrl |= g == 1;
      alt |= g == 2;
      shift |= g == 3;
      run_end += 3;
    }
    size_t key = key_length(std::string_view(text).substr(run_end));
    if (!key) {
      // With no key behind it the whole run is kept and passed over in one step.
      out.append(text, i, run_end - i);
      i = run_end;
      continue;
    }
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    out.append(text, run_end, key);
    i = run_end + key;
  }
  return out;
}

std::string unknown_channel_error(std::string_view part, std::string_view channel) {
  std::string s(part);
  s += " doesn't know ";
  s += channel;
  s += ".";
  return s;
}

}  // namespace wd
