// The host's pure pieces behind its dialogs, questions and menus: the question's fallback answer,
// accelerator texts, menu rows, the file-dialog options and what a dialog is given.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "wd-app/dialog_options.h"
#include "wd-app/drag_list.h"
#include "wd-app/menu_text.h"
#include "wd-app/print_page.h"
#include "wd-app/question_box.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

// A response is 100 plus the button's index, so 101 gives 1. With no usable response the escape
// index answers, held to the last button: 5 of two buttons gives 1. Without an escape index the
// last button answers. With no buttons the result is 0, which then is no valid index, so a caller
// must not look a button up by it.
TEST(QuestionAnswer, PressedButtonOrFallback) {
  struct Case {
    std::optional<int> response;
    size_t buttons;
    std::optional<size_t> escape;
    size_t want;
  } cases[] = {
      {101, 2, std::nullopt, 1},  // a pressed button
      {100, 2, 0, 0},
      {std::nullopt, 2, std::nullopt, 1},  // "Keep exporting" / "Stop it and quit", Escape: the last
      {std::nullopt, 2, 0, 0},             // escape before the last
      {std::nullopt, 2, 1, 1},             // escape equal to the last
      {std::nullopt, 2, 5, 1},             // escape beyond the buttons
      {std::nullopt, 0, std::nullopt, 0},  // no buttons
      {std::nullopt, 0, 3, 0},
      {102, 2, std::nullopt, 1},  // a response past the buttons counts as none
      {-4, 3, 1, 1},              // GTK's "deleted" response
  };
  for (const auto& c : cases) {
    // The -1 and 99 stand for absent values in the failure message only; no row uses them as
    // input.
    EXPECT_EQ(question_answer(c.response, c.buttons, c.escape), c.want)
        << "response " << c.response.value_or(-1) << ", " << c.buttons << " buttons, escape "
        << c.escape.value_or(99);
  }
}

// Each part between plus signs is translated by itself and unknown parts pass through as they are.
// Translated doubles aren't merged, so Super and Meta both show as Super. "num" and "Mouse" are
// split off only before a number, which leaves "num" and "numx" alone, and the plus key in
// "Ctrl++" survives the splitting.
TEST(AcceleratorText, EachPartShownForThisDesktop) {
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {
      {"CommandOrControl+Shift+Z", "Ctrl+Shift+Z"},
      {"Cmd+Option+I", "Ctrl+Alt+I"},
      {"CmdOrCtrl+num1", "Ctrl+Num 1"},
      {"num5", "Num 5"},
      {"num", "num"},
      {"numx", "numx"},
      {"Mouse12", "Mouse 12"},
      {"Super+Meta+A", "Super+Super+A"},
      {"Escape", "Esc"},
      {"Return", "Enter"},
      {"PageUp+PageDown+PrintScreen", "Page Up+Page Down+Print Screen"},
      {"Up+Down+Left+Right", "\u2191+\u2193+\u2190+\u2192"},
      {"Alt+Space", "Alt+Space"},
      {"Ctrl++", "Ctrl++"},
      {"control+z", "control+z"},  // letter case matters
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(accelerator_text(c.key), c.shown) << c.key;
}

// A row's text and its accelerator are separate strings, and an item without an accelerator gives
// an empty second one.
TEST(MenuRows, TextsAndAnswers) {
  MenuItem save{false, "save", "Save & Close", std::nullopt, std::nullopt, true};
  EXPECT_EQ(menu_row_texts(save),
            (std::pair<std::string, std::string>{"Save & Close", ""}));  // no mnemonics here
  // The note goes in brackets after the label, while the accelerator passes through the same
  // translation as above.
  MenuItem beta{false, "b", "Open", "beta", "CmdOrCtrl+num1", true};
  EXPECT_EQ(menu_row_texts(beta), (std::pair<std::string, std::string>{"Open (beta)", "Ctrl+Num 1"}));

  // Answers count rows from 1, separators included, because 0 means that nothing was chosen. So
  // "b", the third row, is answer 3, and 4 is past the end.
  std::vector<MenuItem> rows{
      {false, "a", "A", {}, {}, true}, {true, "", "", {}, {}, true}, {false, "b", "B", {}, {}, true}};
  EXPECT_EQ(menu_answer(rows, 3), "b");
  EXPECT_EQ(menu_answer(rows, 1), "a");
  EXPECT_EQ(menu_answer(rows, 2), std::nullopt);  // the separator
  EXPECT_EQ(menu_answer(rows, 0), std::nullopt);  // closed without a choice
  EXPECT_EQ(menu_answer(rows, 4), std::nullopt);
}

// A value of the wrong type is treated as absent and never makes the whole reading fail.
TEST(FileDialogOptionsReading, KindsOfEveryShape) {
  // The 3 among the endings is dropped, but the 7 among the kinds becomes an empty kind, so the
  // list keeps its length and order.
  auto o =
      read_file_dialog_options(Json::parse(R"({"kinds": [{"name": "Videos", "endings": ["mp4", 3, "mov"]}, 7],
                                                    "title": "Pick", "button": "Use"})"));
  ASSERT_EQ(o.kinds.size(), 2u);
  EXPECT_EQ(o.kinds[0].name, "Videos");
  EXPECT_EQ(o.kinds[0].endings, (std::vector<std::string>{"mp4", "mov"}));
  EXPECT_EQ(o.kinds[1].name, "");
  EXPECT_TRUE(o.kinds[1].endings.empty());
  EXPECT_EQ(o.title, "Pick");
  EXPECT_EQ(o.button, "Use");
  EXPECT_EQ(o.start, std::nullopt);

  // An empty start is kept as an empty string, which differs from no start at all.
  EXPECT_EQ(read_file_dialog_options(Json::parse(R"({"start": ""})")).start, std::string());
  auto wrong =
      read_file_dialog_options(Json::parse(R"({"title": 3, "start": 1, "kinds": {}, "button": null})"));
  EXPECT_EQ(wrong.title, "");
  EXPECT_EQ(wrong.start, std::nullopt);
  EXPECT_TRUE(wrong.kinds.empty());
  EXPECT_EQ(wrong.button, std::nullopt);
  // Options that are an array, not an object, read as the defaults.
  EXPECT_TRUE(read_file_dialog_options(Json::array({1})).kinds.empty());
  EXPECT_EQ(read_file_kind(Json::parse(R"({"name": 1, "endings": "mp4"})")).name, "");
}

// The start path is looked up on disk. An existing folder becomes the start folder alone;
// otherwise the last part becomes the suggested name, and its parent is used only if it exists.
TEST(DialogDescription, StartFolderAndSuggestedName) {
  test::TempDir tmp;
  std::filesystem::path folder = tmp.path() / "clips";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "take.mp4") << "x";
  auto with_start = [](std::optional<std::string> start) {
    FileDialogOptions o;
    o.start = std::move(start);
    return dialog_from_options(o);
  };
  auto file = with_start((folder / "take.mp4").string());
  EXPECT_EQ(file.start_folder, folder.string());
  EXPECT_EQ(file.suggested_name, "take.mp4");
  auto dir = with_start(folder.string());
  EXPECT_EQ(dir.start_folder, folder.string());
  EXPECT_EQ(dir.suggested_name, std::nullopt);
  // A bare name has no folder part, so the dialog isn't told where to open.
  auto bare = with_start("cut.mp4");
  EXPECT_EQ(bare.start_folder, std::nullopt);
  EXPECT_EQ(bare.suggested_name, "cut.mp4");
  // The "gone" folder doesn't exist and is dropped, but the name typed after it is still worth
  // offering.
  auto missing = with_start((folder / "gone" / "new.mp4").string());
  EXPECT_EQ(missing.start_folder, std::nullopt);
  EXPECT_EQ(missing.suggested_name, "new.mp4");
  auto none = with_start(std::nullopt);
  EXPECT_EQ(none.start_folder, std::nullopt);
  EXPECT_EQ(none.suggested_name, std::nullopt);
  // The byte FF isn't valid UTF-8. It becomes one replacement character, so the suggested name is
  // always text that can be shown.
  auto undecodable = with_start((folder / "a\xff.mp4").string());
  EXPECT_EQ(undecodable.suggested_name, "a\uFFFD.mp4");

  // The button's text goes to the dialog as it stands; without one the desktop's own is shown.
  FileDialogOptions import;
  import.button = "Import";
  EXPECT_EQ(dialog_from_options(import).button, "Import");
  EXPECT_EQ(accept_label(dialog_from_options(import)), "Import");
  import.button = "Use my_file";
  // In a GTK label a single underscore marks the mnemonic letter, so it is doubled to show as
  // itself. The description keeps the plain text; only accept_label doubles it.
  EXPECT_EQ(accept_label(dialog_from_options(import)), "Use my__file");
  import.button = "";
  // An empty text counts as none, which leaves the desktop's own label in place.
  EXPECT_EQ(accept_label(dialog_from_options(import)), std::nullopt);
  EXPECT_EQ(accept_label(none), std::nullopt);

  // An empty folder also counts as none.
  EXPECT_EQ(dialog_for_folder("Where?", std::string()).start_folder, std::nullopt);
  EXPECT_EQ(dialog_for_folder("Where?", folder.string()).start_folder, folder.string());
  // A kind without endings still makes its filter, so the dialog shows its name.
  auto one = dialog_for_file("A LUT", FileKind{"Cube files", {}});
  ASSERT_EQ(dialog_filters(one).size(), 1u);
  EXPECT_EQ(dialog_filters(one)[0].name, "Cube files");
}

// Each letter of an ending becomes a bracket pair and digits stay, so mp4 turns into [mM][pP]4.
// The default extension is the first ending of the first kind.
TEST(DialogDescription, FiltersMatchWithoutRegardToCase) {
  DialogDescription none;
  auto all = dialog_filters(none);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "All Files");
  EXPECT_EQ(all[0].patterns, std::vector<std::string>{"*"});
  EXPECT_EQ(default_extension(none), std::nullopt);

  DialogDescription videos;
  videos.kinds = {FileKind{"Videos", {"mp4", "mov"}}, FileKind{"Pictures", {"png"}}};
  auto filters = dialog_filters(videos);
  ASSERT_EQ(filters.size(), 2u);  // no all-files choice beside given kinds
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.[mM][pP]4", "*.[mM][oO][vV]"}));
  EXPECT_EQ(default_extension(videos), "mp4");
  // GTK's patterns use the shell's rules; these names must all match, and these not.
  for (const char* name : {"a.mp4", "B.MP4", "c.Mp4", "x.y.MOV"}) {
    bool any = false;
    // fnmatch returns 0 for a match. A name belongs to the filter when one pattern fits, whereas
    // the refused names below must miss every pattern.
    for (const auto& p : filters[0].patterns) any |= fnmatch(p.c_str(), name, 0) == 0;
    EXPECT_TRUE(any) << name;
  }
  // "mp4" lacks the dot, and "a.mp4x" fails because a pattern must cover the whole name.
  for (const char* name : {"a.mp3", "mp4", "a.mp4x"}) {
    for (const auto& p : filters[0].patterns)
      EXPECT_NE(fnmatch(p.c_str(), name, 0), 0) << name << " by " << p;
  }
  // Brackets make the star literal; left bare it would match any run of characters.
  EXPECT_EQ(case_free_pattern("a*b"), "*.[aA][*][bB]");

  // The extension is added only to a name that has none. A .mov stays though mp4 is the default,
  // and without kinds there is nothing to add.
  EXPECT_EQ(with_default_extension("/t/cut", videos), "/t/cut.mp4");
  EXPECT_EQ(with_default_extension("/t/cut.mov", videos), "/t/cut.mov");
  EXPECT_EQ(with_default_extension("/t/cut", none), "/t/cut");
}

// Paths that are missing, relative or empty are left out silently, so five go in and two come out,
// in their given order. A folder counts as existing.
TEST(DragOut, OnlyExistingAbsolutePathsAsFileUris) {
  test::TempDir tmp;
  std::filesystem::path clip = tmp.path() / "my clip #1.mp4";
  std::ofstream(clip) << "x";
  auto uris = drag_file_uris(
      {clip.string(), (tmp.path() / "gone.mp4").string(), "relative.mp4", "", tmp.path().string()});
  ASSERT_EQ(uris.size(), 2u);
  // A raw # would start a fragment and cut the name short, so it is written %23 and the space %20.
  // Slashes stay as they are.
  EXPECT_EQ(uris[0], "file://" + tmp.path().string() + "/my%20clip%20%231.mp4");
  EXPECT_EQ(uris[1], "file://" + tmp.path().string());
}

// The count must be a number above zero with no fraction: 1.0 passes, 1.5 doesn't. A string, a
// missing key or an answer that isn't an object means no words, without an error.
TEST(BeforePrint, WordsAnswer) {
  struct Case {
    const char* answer;
    bool words;
  } cases[] = {
      {R"({"words": 3})", true},
      {R"({"words": 1.0})", true},
      {R"({"words": 0})", false},
      {R"({"words": 1.5})", false},
      {R"({"words": "3"})", false},
      {R"({})", false},
      {R"([3])", false},
      {R"(null)", false},
      {R"({"words": -2})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_has_words(Json::parse(c.answer)), c.words) << c.answer;
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // script's first line.
  EXPECT_EQ(before_print_script().rfind("// Before a print\n", 0), 0u);
}

}  // namespace
}  // namespace wd
