/*
 * Runs the project store's tasks on real folders in a temporary directory and reads back what they
 * leave on disk: folder names, file text, last good copies and files set aside as damaged. The
 * fixture holds one store whose notes are captured and whose clock can be moved. A test usually
 * makes a project, changes its document or its files, runs a task, and then asks the store again
 * where the project lies, because saving and renaming can move the folder. Tests that replace a
 * process-wide function put the system's own back through a destructor, so later tests are not
 * affected.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include "fenn-app/files/caches.h"
#include "fenn-app/files/page_url.h"
#include "fenn-app/store/names.h"
#include "fenn-app/store/store.h"
#include "fenn-app/store/tasks.h"
#include "fenn-app/tests/temp_dir.h"
#include "wd-app/file_urls.h"
#include "wd-core/json_text.h"
#include "wd-core/log.h"
#include "wd-core/no_replace.h"

namespace fenn {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using testing::TempDir;

// A store on a temporary Projects folder with its notes captured and a clock that tests move.
struct StoreFixture : ::testing::Test {
  // Declared first and so destroyed last, after the store that works inside it.
  TempDir dir;
  ProjectStore store;
  // The sentences the store has for the person, in the order they came. Tests clear it between
  // steps to see what one step says.
  std::vector<std::string> notes;
  // Added to the real time, so the store's clock still runs while a test jumps ahead. It starts at
  // zero.
  Clock::duration offset{};

  // Only the path of the Projects folder is set here; the folder itself comes into being with the
  // first project. The two lambdas hold the fixture's address and read its members at each call,
  // so a later change of the offset takes effect at once.
  StoreFixture() {
    store.projects = dir / "Documents/Ostra Fenn/Projects";
    store.note = [this](const std::string& t) { notes.push_back(t); };
    store.now = [this] { return Clock::now() + offset; };
    wd::set_file_url_base("http://127.0.0.1:4321/k3y");
  }

  // A failure is recorded and a null document returned, so the test runs on and its later checks
  // fail too.
  Json make(const std::string& name) {
    auto doc = new_project_task(store, Json{{"name", name}});
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? *doc : Json();
  }
  // Looks the folder up by id each time, since a path kept from before a save or rename may be
  // stale. It takes the store's lock because the look-up works on the shared map of folders, so
  // don't call it with that lock held. An empty path means the project was not found. A listing
  // row works as well as a document, as only the id is read.
  fs::path folder_of(const Json& doc) {
    std::lock_guard lock(store.lock);
    auto f = find_project_folder(store, store.folders, doc["id"].get<std::string>());
    return f.ok() ? *f : fs::path();
  }
  std::vector<std::string> folder_names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(store.projects)) out.push_back(e.path().filename());
    // A directory is read in no particular order, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The text form is fixed byte for byte, so a saved file changes only where the document did.
TEST(ProjectFile, OutputFormKeepsKeyOrderTwoBlankIndentNoFinalBreak) {
  TempDir dir;
  // With "z" before "id" and "a", an alphabetical order would show. The number 1080.0 has to keep
  // its fraction, or it would read back as a whole number.
  Json doc = Json::parse(R"({"z": 1, "id": "p", "a": {"y": [1, 2.5, 1080.0], "b": "\u00e9"}, "e": []})");
  doc["id"] = "q";  // a replaced value keeps its place
  doc["new"] = true;  // a new key goes last
  // The folder "p" doesn't exist yet; the write makes it.
  ASSERT_TRUE(write_json_file(dir / "p/project.json", doc).ok());
  EXPECT_EQ(testing::read_file(dir / "p/project.json"),
            "{\n  \"z\": 1,\n  \"id\": \"q\",\n  \"a\": {\n    \"y\": [\n      1,\n      2.5,\n      1080.0\n    ],\n"
            "    \"b\": \"\xc3\xa9\"\n  },\n  \"e\": [],\n  \"new\": true\n}");
}

// Reading gives a document or nothing. These cases fix which damage is refused and which is
// mended, and that decides whether a project is set aside on opening.
TEST(ProjectFile, ShapeCheckAndRepair) {
  // The least a project needs: a text id that isn't empty, an object as format, a media list, and
  // at least one track with a list of clips.
  const char* good = R"({"id": "p", "format": {}, "media": [], "tracks": [{"clips": []}]})";
  EXPECT_TRUE(repair_project(good));
  struct Case {
    const char* text;
    bool passes;
  } cases[] = {
      {"", false},
      {R"({"id": "p", "format": {}, "media": [], "tracks": [{"clips": [)", false},  // truncated
      {"not json", false},
      {"[1, 2]", false},
      {R"({"id": "", "format": {}, "media": [], "tracks": [{"clips": []}]})", false},
      {R"({"id": 5, "format": {}, "media": [], "tracks": [{"clips": []}]})", false},
      {R"({"id": "p", "format": [], "media": [], "tracks": [{"clips": []}]})", false},
      {R"({"id": "p", "format": {}, "media": {}, "tracks": [{"clips": []}]})", false},
      {R"({"id": "p", "format": {}, "media": [], "tracks": []})", false},
      {R"({"id": "p", "format": {}, "media": [], "tracks": [{"clips": {}}]})", false},
      {R"({"id": "p", "format": {}, "media": [], "tracks": [5]})", false},
      {R"({"id": "p", "format": {}, "media": [], "tracks": [{"clips": []}]} x)", false},
      {R"({"v": 99, "id": "p", "format": {}, "media": [7], "tracks": [{"clips": ["?"]}]})", true},
      // Invalid UTF-8 and a lone surrogate escape are repaired, not refused.
      {"{\"id\": \"p\xff\", \"name\": \"\\ud800\", \"format\": {}, \"media\": [], \"tracks\": [{\"clips\": []}]}", true},
  };
  // The two cases that pass show the limits of the check: the version number and the entries
  // inside media and clips are not looked at, and broken text is mended.
  for (const auto& c : cases) EXPECT_EQ(repair_project(c.text).has_value(), c.passes) << c.text;
  // Everything but the depth is right here, so only the limit on nesting can refuse it.
  const std::string deep = R"({"id": "p", "format": {"x": )" + std::string(200000, '[') + std::string(200000, ']') +
                           R"(}, "media": [], "tracks": [{"clips": []}]})";
  EXPECT_FALSE(repair_project(deep));
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(repair_project(R"({"id": "p", "name": "\")" + std::string(1000, '[') +
                             R"(", "format": {}, "media": [], "tracks": [{"clips": []}]})"));
  EXPECT_EQ((*repair_project("{\"id\": \"p\", \"name\": \"a\\udc00b\\ud83d\\ude00\", \"format\": {}, \"media\": [], "
                             "\"tracks\": [{\"clips\": []}]}"))["name"],
            "a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80");
  EXPECT_EQ(check_project_shape(Json::parse("{}")), std::string(kShapeSentence));
}

TEST(WriteErrorText, NamesTheCause) {
  EXPECT_EQ(write_error_text("The project couldn't be saved.", wd::os_error(EACCES)),
            "The project couldn't be saved. Ostra Fenn isn't allowed to write in that folder.");
  EXPECT_EQ(write_error_text("The project couldn't be saved.", wd::os_error(ENOSPC)),
            "The project couldn't be saved. There is not enough free space on the disk.");
  // A cause without a sentence of its own gets the system's text and its number after the lead.
  EXPECT_EQ(write_error_text("L.", wd::os_error(EIO)), "L. Input/output error (os error 5)");
  // A save names the folder it may not write in, once.
  EXPECT_EQ(save_error_text("/home/me/Projects/2026 Trip", wd::os_error(EACCES)),
            "The project couldn't be saved. Ostra Fenn isn't allowed to write in the folder \u201C/home/me/Projects/2026 Trip\u201D.");
  // EPERM reads the same as EACCES: to the person both mean that writing isn't allowed.
  EXPECT_EQ(save_error_text("/p", wd::os_error(EPERM)),
            "The project couldn't be saved. Ostra Fenn isn't allowed to write in the folder \u201C/p\u201D.");
  // A full disk has nothing to do with the folder, so the folder isn't named.
  EXPECT_EQ(save_error_text("/p", wd::os_error(ENOSPC)),
            "The project couldn't be saved. There is not enough free space on the disk.");
}

TEST_F(StoreFixture, NewProjectDocumentAndFormatRules) {
  // An odd size is taken down to the even number below it, so 1081 becomes 1080. The empty name
  // gives way to the default one.
  auto doc = new_project_task(store, Json{{"name", ""}, {"format", {{"w", 1081}, {"h", 1920}}}});
  ASSERT_TRUE(doc.ok());
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the file's form, so it is checked apart from the values.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "id", "name", "created", "edited", "format", "media", "tracks"}));
  EXPECT_EQ((*doc)["v"], 1);
  EXPECT_EQ((*doc)["name"], "New video");
  EXPECT_EQ((*doc)["format"].dump(), R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})");
  // One reading of the clock serves both times; two readings could differ by a millisecond.
  EXPECT_EQ((*doc)["created"], (*doc)["edited"]);
  EXPECT_TRUE(std::regex_match((*doc)["created"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  ASSERT_EQ((*doc)["tracks"].size(), 1u);
  const Json& track = (*doc)["tracks"][0];
  EXPECT_EQ(track["id"].get<std::string>().size(), 36u);
  // The id is random, so the text is compared from behind it: seven characters up to the id's
  // opening quote, 36 for the id, and two for the closing quote and comma make 45.
  EXPECT_EQ(track.dump().substr(45), R"("kind":"main","muted":false,"hidden":false,"clips":[]})");
  // The file on disk is the document.
  EXPECT_EQ(testing::read_file(folder_of(*doc) / "project.json"), project_json_text(*doc));

  // Sizes and the other fields fail differently. A size of the wrong type or out of range refuses
  // the whole project, while a wrong fps or bg quietly becomes the default.
  struct Case {
    const char* format;
    const char* expect;  // the format, or the error
  } cases[] = {
      {"null", R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})"},
      {R"({"w": null, "h": 8191, "fps": 24, "bg": "#aBcDeF"})", R"({"w":1080,"h":8190,"fps":24,"bg":"#aBcDeF"})"},
      {R"({"w": 16, "h": 17, "fps": 60})", R"({"w":16,"h":16,"fps":60,"bg":"#000000"})"},
      {R"({"fps": 29.97, "bg": "#abcde"})", R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})"},
      {R"({"fps": 48, "bg": "abcdef0"})", R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})"},
      {R"({"fps": "30", "bg": "#abcdeg"})", R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})"},
      {R"({"fps": 25.0})", R"({"w":1080,"h":1920,"fps":30,"bg":"#000000"})"},
      {R"({"w": 8193})", "That shape is too big or too small."},
      {R"({"h": 15})", "That shape is too big or too small."},
      {R"({"w": 1080.0})", "That shape is too big or too small."},
      {R"({"w": "1080"})", "That shape is too big or too small."},
      {R"({"w": -1080})", "That shape is too big or too small."},
  };
  // A null size counts as not given. Of the rates here 24 and 60 are kept, while 29.97, 48, the
  // text "30" and even 25.0 become 30, because the rate must be a whole number from the allowed
  // ones. A colour needs the # and six hex digits.
  for (const auto& c : cases) {
    // The result is either the format's text or the error's sentence, so one column of the table
    // can hold both.
    auto r = new_project_task(store, Json{{"name", "x"}, {"format", Json::parse(c.format)}});
    EXPECT_EQ(r.ok() ? (*r)["format"].dump() : r.error().message, c.expect) << c.format;
  }
  // Null in place of the options is no error; each field takes its default.
  auto plain = new_project_task(store, nullptr);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["name"], "New video");
}

TEST_F(StoreFixture, FolderNamesFromStampAndName) {
  // The clock stands still, because two projects made across the turn of a minute would get
  // different stamps and no "-2".
  const Clock::time_point t = Clock::now();
  store.now = [t] { return t; };  // one minute for every folder
  const Json a = make("  Trip: day 1?  ");
  const Json b = make("Trip: day 1?");
  const std::string fa = folder_of(a).filename(), fb = folder_of(b).filename();
  auto sa = split_folder_name(fa);
  ASSERT_TRUE(sa);
  // The folder name loses the outer spaces and the characters ":" and "?".
  EXPECT_EQ(sa->rest, "Trip day 1");
  // The document loses only the outer spaces; what was dropped for the folder's sake stays in the
  // name the person sees.
  EXPECT_EQ(a["name"], "Trip: day 1?");
  EXPECT_EQ(fb, fa + "-2");  // the same minute
  // A minute later the same name has a folder of its own stamp.
  store.now = [t] { return t + std::chrono::minutes(1); };
  // A new minute means a new stamp, so no number is needed to tell this folder from the first.
  const std::string fc = folder_of(make("Trip: day 1?")).filename();
  EXPECT_NE(split_folder_name(fc)->stamp, sa->stamp);
  EXPECT_EQ(split_folder_name(fc)->rest, "Trip day 1");
  // Nothing usable is left of dots and spaces, so the folder takes the default name.
  EXPECT_EQ(split_folder_name(folder_of(make(" . . ")).filename().native())->rest, "New video");
  // The name has 70 + 1 + 60 = 131 characters. The folder takes the first 60, all of them "n"; the
  // document keeps 120.
  const Json longer = make(std::string(70, 'n') + "." + std::string(60, 'm'));
  EXPECT_EQ(split_folder_name(folder_of(longer).filename().native())->rest, std::string(60, 'n'));
  EXPECT_EQ(longer["name"].get<std::string>().size(), 120u);
  // No name can leave the Projects folder.
  const Json climb = make("../../../escape");
  // The slashes must not act as separators: the folder still lies directly in Projects.
  EXPECT_EQ(folder_of(climb).parent_path(), store.projects);
}

// A name of 60 four-byte characters is 240 bytes: with the stamp and "-2" the folder name
// would pass the file system's 255 bytes. The name part is cut to whole characters instead.
TEST_F(StoreFixture, FolderNamesOfManyFourByteCharactersFitTheFileSystem) {
  const Clock::time_point t = Clock::now();
  store.now = [t] { return t; };  // one minute for every folder
  std::string emoji;
  // Sixty times four bytes is 240. A stamp of 13 and a space bring that to 254, which still fits,
  // but "-2" would make it 256.
  for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";
  const Json a = make(emoji), b = make(emoji);
  const Json c = make("Other");
  // A rename builds its folder name by the same rules as a new project, so it meets the same limit
  // and takes the next free number.
  ASSERT_TRUE(rename_project_task(store, c["id"].get<std::string>(), emoji).ok());
  const std::string fa = folder_of(a).filename(), fb = folder_of(b).filename(), fc = folder_of(c).filename();
  EXPECT_EQ(fb, fa + "-2");
  EXPECT_EQ(fc, fa + "-3");
  const std::string rest = split_folder_name(fa)->rest;
  EXPECT_EQ(rest.size(), kMostNameBytes);  // 50 whole characters
  // The kept part is a true beginning of the name. As its size is a multiple of four, no character
  // was cut in half.
  EXPECT_EQ(emoji.substr(0, rest.size()), rest);
  EXPECT_EQ(a["name"], emoji);  // the document keeps the whole name
}

// The system fails the second read of the folder once (as a network file system can), or for
// good from the second read on.
int reads = 0;
// Off, only the second read fails; on, each read after the first one does. The test sets it back,
// since it outlives the test.
bool fail_for_good = false;
// Stands in for readdir. The failing call never reaches the real one, so the stream doesn't move
// on and no entry is lost by the failure.
dirent* failing_second_read(DIR* dir) {
  if (++reads == 2 || (fail_for_good && reads > 2)) {
    // A null result alone also means the end of the folder; only errno tells an error from the
    // end.
    errno = EIO;
    return nullptr;
  }
  return ::readdir(dir);
}

TEST_F(StoreFixture, ScanPassesOverAnEntryThatCantBeRead) {
  make("One"), make("Two"), make("Three");
  // The replaced function is global to the process, so it is put back however the test ends.
  struct Restore {
    ~Restore() { read_folder_entry = ::readdir; }
  } restore;
  read_folder_entry = failing_second_read;
  // The count starts over for each listing, so that "second" means the second read of this folder.
  reads = 0;
  Json rows = list_projects_task(store);
  // All three are found, so the listing went on after the error and didn't take it for the end.
  EXPECT_EQ(rows.size(), 3u);

  fail_for_good = true;  // a folder that never reads again ends the listing, not the program
  reads = 0;
  rows = list_projects_task(store);
  fail_for_good = false;
  // One read at most succeeded before the failures began, so there can be no more than one row.
  EXPECT_LE(rows.size(), 1u);
  // The number of tries has to be bounded; a loop that simply repeats the read would never end
  // here.
  EXPECT_LT(reads, 20);
}

TEST_F(StoreFixture, ListNewestFirstThenWithoutEditedInFolderOrder) {
  const Json old = make("Old");
  const Json recent = make("Recent");
  Json a = old, b = recent;
  // Written by hand: no "edited" text, and two with the same text.
  const auto put = [&](const std::string& folder, const std::string& id, const Json& edited) {
    Json d = Json::parse(R"({"id": "", "format": {"w": 1, "h": 2}, "media": [], "tracks": [{"clips": []}]})");
    d["id"] = id;
    if (!edited.is_null()) d["edited"] = edited;
    ASSERT_TRUE(write_json_file(store.projects / folder / "project.json", d).ok());
  };
  // The folder names sort the other way round from the order they are made in, so an order of
  // creation would show.
  put("zz none", "n1", nullptr);
  put("aa none", "n2", 5);
  put("m same", "s2", "2030-01-01T00:00:00.000Z");
  put("l same", "s1", "2030-01-01T00:00:00.000Z");
  // An hour ahead, so that the time of this save is surely later than the one "Recent" got when it
  // was made.
  offset = std::chrono::hours(1);
  ASSERT_TRUE(save_project_task(store, a).ok());  // "Old" saved last: newest
  Json rows = list_projects_task(store);
  std::vector<std::string> ids;
  for (const Json& r : rows) ids.push_back(r["id"].get<std::string>());
  // The two with the same time stand in folder order, "l same" before "m same". The two without a
  // usable time come last, again in folder order, "aa none" before "zz none".
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", old["id"], recent["id"], "n2", "n1"}));
  const Json& row = rows[4];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "edited", "dur", "w", "h", "cover"}));
  // The number 5 is handed on in the row as it stands, though it counts as no time for the
  // sorting. The length is 0.0 and not 0, as it is always a fraction number.
  EXPECT_EQ(row.dump(), R"({"id":"n2","name":null,"edited":5,"dur":0.0,"w":1,"h":2,"cover":null})");
}

TEST_F(StoreFixture, SummaryLengthAndCover) {
  Json doc = make("Len");
  // The length is the latest end of a clip on any track: 10 + 2.5 = 12.5 on the first and 20 + 10
  // = 30 on the second, so 30. The entries of the wrong type must not upset the sum.
  doc["tracks"] = Json::parse(R"([{"clips": [{"start": 10, "dur": 2.5}, {"start": "x", "dur": 4}, 7]},
                                  {"clips": [{"start": 20, "dur": 10}]}, {"clips": 5}, "t"])");
  const fs::path folder = folder_of(doc);
  EXPECT_EQ(project_summary(folder, doc)["dur"], 30.0);
  EXPECT_TRUE(project_summary(folder, doc)["cover"].is_null());
  // The two leading bytes are what a cover is checked for; the rest needn't be a picture.
  const std::string jpeg = "\xff\xd8jpeg";
  ASSERT_TRUE(save_cover_task(store, doc["id"].get<std::string>(), jpeg).ok());
  const std::string cover = project_summary(folder, doc)["cover"];
  EXPECT_TRUE(cover.starts_with(page_address(folder / "cover.jpg") + "?")) << cover;
  // 1,700,000,000 seconds and 5,000,000 nanoseconds are 1700000000005 milliseconds, the number at
  // the end of the address. A new cover thus gets a new address, and a page doesn't go on showing
  // the old one.
  testing::set_mtime(folder / "cover.jpg", 1700000000, 5000000);
  EXPECT_TRUE(project_summary(folder, doc)["cover"].get<std::string>().ends_with("?1700000000005"));
  Json huge = doc;
  // Each number fits a double but their sum doesn't. It becomes infinite, which JSON can't
  // express, so the length is null.
  huge["tracks"] = Json::parse(R"([{"clips": [{"start": 1e308, "dur": 1e308}]}])");
  EXPECT_TRUE(project_summary(folder, huge)["dur"].is_null());
}

TEST_F(StoreFixture, OpenMarksMissingMediaAndSaveDropsTheMark) {
  testing::write_file(dir / "here.mp4", "v");
  // A folder with a media file's name, to show that being there isn't enough: it has to be a file.
  fs::create_directory(dir / "folder.mp4");
  Json doc = make("Media");
  doc["media"] = Json::array({
      {{"id", "m1"}, {"path", (dir / "gone.mp4").native()}},
      {{"id", "m2"}, {"missing", true}, {"path", (dir / "here.mp4").native()}, {"name", "here"}},
      {{"id", "m3"}, {"path", (dir / "folder.mp4").native()}},
      {{"id", "m4"}, {"path", 5}},
      "not a record",
  });
  ASSERT_TRUE(save_project_task(store, doc).ok());
  const std::string text = testing::read_file(folder_of(doc) / "project.json");
  // The mark tells how things stood at one opening. Kept in the file, it would go on calling a
  // file missing that has come back.
  EXPECT_EQ(text.find("missing"), std::string::npos);
  // The last key takes the removed key's place.
  EXPECT_NE(text.find("\"id\": \"m2\",\n      \"name\": \"here\",\n      \"path\": \"" +
                      (dir / "here.mp4").native() + "\"\n"),
            std::string::npos)
      << text;

  auto opened = open_project_task(store, doc["id"].get<std::string>());
  ASSERT_TRUE(opened.ok());
  const Json& m = (*opened)["media"];
  // The mark is added as the last key, so the record's own keys keep their order.
  EXPECT_EQ(m[0].dump(), R"({"id":"m1","path":")" + (dir / "gone.mp4").native() + R"(","missing":true})");
  EXPECT_FALSE(m[1].contains("missing"));
  EXPECT_EQ(m[2]["missing"], true);
  // A path that isn't text can't lead to a file, so it counts as missing and isn't an error.
  EXPECT_EQ(m[3]["missing"], true);
  // An entry that is no object can carry no mark and is passed on unchanged.
  EXPECT_EQ(m[4], "not a record");
  EXPECT_EQ(open_project_task(store, "no-such-id").error().message, kGoneSentence);
}

TEST_F(StoreFixture, SaveRenamesTheFolderOnlyWhenTheNameChanges) {
  Json doc = make("Trip");
  const fs::path before = folder_of(doc);
  const std::string stamp = split_folder_name(before.filename().native())->stamp;
  // Outer spaces don't count as a change of name, so the folder must stay where it is.
  doc["name"] = "  Trip  ";
  auto same = save_project_task(store, doc);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(folder_of(doc), before);
  doc["name"] = "Holiday";
  auto edited = save_project_task(store, doc);
  ASSERT_TRUE(edited.ok());
  // The stamp belongs to the project and outlasts the name; only the part behind it is replaced.
  EXPECT_EQ(folder_of(doc).filename(), stamp + " Holiday");
  EXPECT_FALSE(fs::exists(before));
  const Json stored = *repair_project(testing::read_file(folder_of(doc) / "project.json"));
  // The save returns the very time it wrote, so the page can show it without reading the file
  // again.
  EXPECT_EQ(stored["edited"], *edited);
  EXPECT_EQ(stored["name"], "Holiday");
  // A change of letter case is a rename on Linux.
  doc["name"] = "holiday";
  ASSERT_TRUE(save_project_task(store, doc).ok());
  EXPECT_EQ(folder_of(doc).filename(), stamp + " holiday");
}

TEST_F(StoreFixture, FailedSavesLeaveTheFolderAlone) {
  Json doc = make("Keep");
  const fs::path folder = folder_of(doc);
  const std::string before = testing::read_file(folder / "project.json");
  Json bad = doc;
  // A project needs at least one track, so this document fails the shape check.
  bad["tracks"] = Json::array();
  EXPECT_EQ(save_project_task(store, bad).error().message, kShapeSentence);
  EXPECT_EQ(save_project_task(store, Json::parse("[]")).error().message, kShapeSentence);
  EXPECT_EQ(testing::read_file(folder / "project.json"), before);
  EXPECT_EQ(folder_names().size(), 1u);
  // The check comes before any writing, so a refused document doesn't even cause a last good copy
  // to be made.
  EXPECT_FALSE(fs::exists(folder / "project.json.bak"));

  // Without the right to write in the folder, no new file can be made in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser isn't held back by these bits, so the sentence is expected only for an ordinary
  // user.
  if (::access((folder / "x").c_str(), F_OK) != 0 && ::geteuid() != 0) {
    EXPECT_EQ(save_project_task(store, doc).error().message,
              "The project couldn't be saved. Ostra Fenn isn't allowed to write in the folder \u201C" + folder.string() + "\u201D.");
  }
  // Given back before the removal further down, which needs the right to write in the folder.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(testing::read_file(folder / "project.json"), before);

  fs::remove_all(folder);
  // A save doesn't make a vanished folder anew; the person hears that the project is gone.
  EXPECT_EQ(save_project_task(store, doc).error().message, kGoneSentence);
}

// A save refuses exactly the nesting that reading sets aside as damage: what is saved opens.
TEST_F(StoreFixture, SaveRefusesNestingThatOpeningWouldSetAside) {
  Json doc = make("Deep");
  const fs::path folder = folder_of(doc);
  // One level is a single empty array and each round wraps one more around it. The document and
  // its "format" add two, so the whole depth is levels + 2.
  const auto nested = [&](size_t levels) {  // the document, its "format" and `levels` arrays
    Json v = Json::array();
    for (size_t i = 1; i < levels; ++i) v = Json::array({std::move(v)});
    Json d = doc;
    d["format"]["x"] = std::move(v);
    return d;
  };
  const std::string before = testing::read_file(folder / "project.json");
  // (limit - 1) + 2 is one level more than reading accepts.
  auto refused = save_project_task(store, nested(wd::kMaxJsonDepth - 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kTooDeepSentence);
  EXPECT_EQ(testing::read_file(folder / "project.json"), before);

  // (limit - 2) + 2 is exactly the limit, the deepest document that may be saved.
  ASSERT_TRUE(save_project_task(store, nested(wd::kMaxJsonDepth - 2)).ok());
  auto opened = open_project_task(store, doc["id"].get<std::string>());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_TRUE((*opened)["format"]["x"].is_array());
  EXPECT_EQ(folder_names().size(), 1u);
  // Opening must not have taken the file for damage, which would have left a set-aside file here.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".bad-"), std::string::npos) << e.path();
  EXPECT_TRUE(notes.empty());
}

TEST_F(StoreFixture, LastGoodCopyIsRefreshedAtMostEvery120Seconds) {
  Json doc = make("Bak");
  const fs::path folder = folder_of(doc);
  const std::string v0 = testing::read_file(folder / "project.json");
  doc["step"] = 1;
  ASSERT_TRUE(save_project_task(store, doc).ok());
  // There was no copy yet, so the first save makes one from the file it is about to replace.
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), v0);  // the state before the first save
  const std::string v1 = testing::read_file(folder / "project.json");
  doc["step"] = 2;
  // One second short of the 120, so the copy is still young enough and stays as it is.
  offset = std::chrono::seconds(119);
  ASSERT_TRUE(save_project_task(store, doc).ok());
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), v0);
  const std::string v2 = testing::read_file(folder / "project.json");
  doc["step"] = 3;
  offset = std::chrono::seconds(125);
  ASSERT_TRUE(save_project_task(store, doc).ok());
  // The copy is what stood on disk just before this save, with step 2, and not the document being
  // saved.
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), v2);
  // A copy dated in the future is refreshed at once.
  testing::set_mtime(folder / "project.json.bak", testing::now_secs() + 86400);
  // The copy now seems to be a day ahead. Going by its age alone it would not be refreshed until
  // that day had passed, so a date in the future counts as old.
  const std::string v3 = testing::read_file(folder / "project.json");
  doc["step"] = 4;
  ASSERT_TRUE(save_project_task(store, doc).ok());
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), v3);
  (void)v1;
}

TEST_F(StoreFixture, DamagedProjectIsSetAsideAndItsCopyRestored) {
  Json doc = make("Trip");
  const fs::path folder = folder_of(doc);
  doc["step"] = 1;
  ASSERT_TRUE(save_project_task(store, doc).ok());  // the copy now holds the new project
  const std::string copy = testing::read_file(folder / "project.json.bak");
  // Set-aside files are named by the second, so two of the same second would clash; the file
  // written next forces that clash.
  const std::string stamp = stamp_seconds_at(store.now());
  // One set-aside file of this second exists already.
  testing::write_file(folder / ("project.json.bad-" + stamp), "older damage");
  // An empty file, one cut off in the middle, one that is sound JSON but lacks most of a project,
  // and one without an id.
  for (const std::string damaged : {"", "{\"id\": \"x\", \"tracks\": [", "{\"id\": \"x\"}", "{\"tracks\": []}"}) {
    testing::write_file(folder / "project.json", damaged);
    notes.clear();
    auto opened = open_project_task(store, doc["id"].get<std::string>());
    ASSERT_TRUE(opened.ok()) << damaged;
    EXPECT_EQ(notes, (std::vector<std::string>{"The project \u201cTrip\u201d was damaged. Its last good copy is back. "
                                               "The damaged file is kept in its folder."}));
    // The copy is only read for this, never moved, which is why it can serve all four rounds.
    EXPECT_EQ(testing::read_file(folder / "project.json"), copy);
    // Once the second has turned, the damaged file gets another stamp and no longer meets the
    // older one, so there is nothing to check.
    if (stamp_seconds_at(store.now()) != stamp) continue;
    EXPECT_EQ(testing::read_file(folder / ("project.json.bad-" + stamp)), "older damage");
  }
  // Every damaged file is kept, none overwritten.
  size_t kept = 0;
  for (auto& e : fs::directory_iterator(folder)) kept += e.path().filename().native().starts_with("project.json.bad-");
  // Four rounds of damage and the one file that was there before.
  EXPECT_EQ(kept, 5u);
  if (stamp_seconds_at(store.now()) == stamp) {
    // The first clash of that second takes the number 2, as folders do.
    EXPECT_TRUE(fs::exists(folder / ("project.json.bad-" + stamp + "-2")));
  }
}

// NFS and CIFS refuse the no-replace rename with EINVAL: damaged files are set aside and folders
// renamed all the same.
int refuses_no_replace(const char*, const char*) { return EINVAL; }

TEST_F(StoreFixture, SetsAsideAndRenamesWhereTheFileSystemRefusesNoReplace) {
  // The rename step is shared by the whole process, so it is put back when the test ends.
  struct Restore {
    ~Restore() { wd::rename_no_replace_step = wd::system_rename_no_replace; }
  } restore;
  wd::rename_no_replace_step = refuses_no_replace;
  Json doc = make("Trip");
  const std::string stamp = split_folder_name(folder_of(doc).filename().native())->stamp;
  doc["name"] = "Holiday";
  ASSERT_TRUE(save_project_task(store, doc).ok());
  const fs::path folder = folder_of(doc);
  EXPECT_EQ(folder.filename(), stamp + " Holiday");
  // The way round the refusal must still move the folder: the old name may not remain beside the
  // new one.
  EXPECT_EQ(folder_names(), std::vector<std::string>{stamp + " Holiday"});

  testing::write_file(folder / "project.json", "{\"id\": ");
  EXPECT_TRUE(open_project_task(store, doc["id"].get<std::string>()).ok());  // from its last good copy
  size_t aside = 0;
  for (auto& e : fs::directory_iterator(folder)) aside += e.path().filename().native().starts_with("project.json.bad-");
  // Exactly one file is set aside, so the fallback neither lost the damaged file nor left it
  // twice.
  EXPECT_EQ(aside, 1u);
  EXPECT_EQ(notes.size(), 1u);
}

TEST_F(StoreFixture, DamagedWithoutCopyIsKeptAndNotListed) {
  Json doc = make("Lost");
  const fs::path folder = folder_of(doc);
  // Both files are damaged, so there is nothing to restore from.
  testing::write_file(folder / "project.json", "{broken");
  testing::write_file(folder / "project.json.bak", "{also broken");
  EXPECT_TRUE(list_projects_task(store).empty());
  // With no readable document the name has to come from the folder, without its stamp.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "The project \u201cLost\u201d is damaged and can't be opened. Its file is kept in its folder."}));
  // The damaged file is moved away, so the next listing finds no project here and doesn't repeat
  // the note.
  EXPECT_FALSE(fs::exists(folder / "project.json"));
  bool kept = false;
  for (auto& e : fs::directory_iterator(folder))
    kept |= e.path().filename().native().starts_with("project.json.bad-") && testing::read_file(e.path()) == "{broken";
  EXPECT_TRUE(kept);
  // The damaged copy stays under its own name; only project.json is set aside.
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), "{also broken");
  EXPECT_EQ(open_project_task(store, doc["id"].get<std::string>()).error().message, kGoneSentence);
  // A folder without a stamp is named by its whole name in the note.
  notes.clear();
  // This folder has no stamp to cut off, which puts the whole of its name into the note.
  testing::write_file(store.projects / "My project/project.json", "nope");
  (void)list_projects_task(store);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "The project \u201cMy project\u201d is damaged and can't be opened. Its file is kept in its "
                       "folder."}));
}

// A folder left with only its last good copy (a recovery cut short) is a project: the copy is put
// back as project.json and the person hears that it was recovered.
TEST_F(StoreFixture, FolderWithOnlyItsLastGoodCopyIsListedAndOpens) {
  Json doc = make("Trip");
  const fs::path folder = folder_of(doc);
  doc["step"] = 1;
  ASSERT_TRUE(save_project_task(store, doc).ok());  // the copy now holds the new project
  const std::string copy = testing::read_file(folder / "project.json.bak");
  // This leaves the folder as an interrupted recovery might: the copy and a set-aside file, but no
  // project.json.
  fs::remove(folder / "project.json");
  testing::write_file(folder / "project.json.bad-20250304-102033", "{broken");

  const Json list = list_projects_task(store);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], doc["id"]);
  EXPECT_EQ(notes, (std::vector<std::string>{"The project \u201cTrip\u201d was damaged. Its last good copy is back. "
                                             "The damaged file is kept in its folder."}));
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), copy);
  // The documents are compared and not the bytes, since what counts is that the same project is
  // back.
  EXPECT_EQ(*repair_project(testing::read_file(folder / "project.json")), *repair_project(copy));
  notes.clear();
  EXPECT_TRUE(open_project_task(store, doc["id"].get<std::string>()).ok());
  EXPECT_TRUE(notes.empty());  // put back once, heard once

  // Only a copy that passes the checks stands in; a damaged one leaves the folder out, quietly.
  fs::remove(folder / "project.json");
  // The copy fails the check too. As nothing was moved and nothing can be restored, there is
  // nothing to tell.
  testing::write_file(folder / "project.json.bak", "{also broken");
  EXPECT_TRUE(list_projects_task(store).empty());
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(fs::exists(folder / "project.json"));
}

// Recovery never takes away the last good copy, and the damaged file stays in place until the good
// copy replaces it in one step: a write that fails half-way (here: past the file size limit) leaves
// a folder that the next scan recovers.
TEST_F(StoreFixture, RecoveryCutShortLeavesTheProjectRecoverable) {
  Json doc = make("Trip");
  const fs::path folder = folder_of(doc);
  // Makes the project larger than the 1024 bytes the child may write further down, so that writing
  // it back must fail.
  doc["padding"] = std::string(4096, 'x');
  ASSERT_TRUE(save_project_task(store, doc).ok());
  // Past the 120 seconds, so the next save refreshes the copy from the file that already holds the
  // padding.
  offset += std::chrono::seconds(121);
  ASSERT_TRUE(save_project_task(store, doc).ok());  // the copy holds the padded project
  const std::string copy = testing::read_file(folder / "project.json.bak");
  ASSERT_GT(copy.size(), 4096u);
  struct stat bak_before {};
  // Keeps the copy's inode number, which shows later whether it is still the same file and not a
  // new one with equal content.
  ASSERT_EQ(::stat((folder / "project.json.bak").c_str(), &bak_before), 0);
  testing::write_file(folder / "project.json", "{broken");

  // The size limit holds for a whole process and can't be raised again without privilege, so only
  // a child gets it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 1024 bytes. With the signal ignored, a write past them fails
    // with an error the store can handle and doesn't end the child.
    const struct rlimit small {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // A store of its own, without the fixture's note function: what the child says never reaches
    // the parent's notes.
    ProjectStore cut;
    cut.projects = store.projects;
    ::_exit(read_project(cut, folder) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits with 0 when reading gave no project, and 1 would mean that the recovery went
  // through after all.
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the good copy couldn't be written
  // The damaged bytes are kept under their set-aside name, the copy is the very file it was.
  size_t kept = 0;
  for (auto& e : fs::directory_iterator(folder))
    kept += e.path().filename().native().starts_with("project.json.bad-") && testing::read_file(e.path()) == "{broken";
  EXPECT_EQ(kept, 1u);
  struct stat bak_after {};
  ASSERT_EQ(::stat((folder / "project.json.bak").c_str(), &bak_after), 0);
  // The same inode: the copy was neither written anew nor replaced by a rename.
  EXPECT_EQ(bak_after.st_ino, bak_before.st_ino);
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), copy);

  // The parent has no size limit, so the same recovery now runs to its end.
  const Json list = list_projects_task(store);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], doc["id"]);
  EXPECT_EQ(*repair_project(testing::read_file(folder / "project.json")), *repair_project(copy));
  // One note, from the parent's recovery.
  EXPECT_EQ(notes.size(), 1u);

  // Done in full, the recovery leaves the damaged file's link and a good project.json beside the copy.
  testing::write_file(folder / "project.json", "{broken again");
  ASSERT_TRUE(open_project_task(store, doc["id"].get<std::string>()).ok());
  // Counted by content, so the file set aside earlier, which holds other text, isn't included.
  kept = 0;
  for (auto& e : fs::directory_iterator(folder))
    kept += e.path().filename().native().starts_with("project.json.bad-") &&
            testing::read_file(e.path()) == "{broken again";
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(testing::read_file(folder / "project.json.bak"), copy);
}

TEST_F(StoreFixture, HandCopiedFolderGetsItsOwnId) {
  const Json doc = make("Twin");
  const fs::path folder = folder_of(doc);
  // The copied folder carries the same id in its project.json, and two projects with one id
  // couldn't be told apart when opened or removed.
  fs::copy(folder, store.projects / "zzz copy", fs::copy_options::recursive);
  // Neither a folder without a project nor a loose file counts as one, so two rows are expected
  // below.
  fs::create_directory(store.projects / "empty folder");
  testing::write_file(store.projects / "stray.json", "{}");
  Json rows = list_projects_task(store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0]["id"], rows[1]["id"]);
  EXPECT_EQ(repair_project(testing::read_file(folder / "project.json")).value()["id"], doc["id"]);
  // The new id has to be in the file and not just in the row, or each listing would give the copy
  // another one.
  const Json copy = *repair_project(testing::read_file(store.projects / "zzz copy/project.json"));
  EXPECT_NE(copy["id"], doc["id"]);
  EXPECT_EQ(copy["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(folder_of(copy), store.projects / "zzz copy");
}

TEST_F(StoreFixture, RenameKeepsTheStampAndStampsAFolderWithoutOne) {
  Json doc = make("Old");
  const std::string id = doc["id"];
  // Spaces and tabs alone are no name. This is checked first and leaves the project as it was.
  EXPECT_EQ(rename_project_task(store, id, "  \t ").error().message, "Type a name first.");
  // A hand-made folder without a stamp gets one from "created", in local time.
  const fs::path plain = store.projects / "My project";
  // Moved without the store's knowledge, so the rename has to find the project by its id and not
  // by the path it remembers.
  fs::rename(folder_of(doc), plain);
  Json stored = *repair_project(testing::read_file(plain / "project.json"));
  stored["created"] = "2024-01-01T09:00:00.000Z";
  ASSERT_TRUE(write_json_file(plain / "project.json", stored).ok());
  auto edited = rename_project_task(store, id, "  New  ");
  ASSERT_TRUE(edited.ok());
  // The expected stamp is worked out with the store's own function, so the test holds in whatever
  // time zone it runs.
  const std::string want = stamp_minutes_at(*parse_rfc3339("2024-01-01T09:00:00.000Z")) + " New";
  EXPECT_EQ(folder_of(doc).filename(), want);
  EXPECT_EQ(repair_project(testing::read_file(folder_of(doc) / "project.json")).value()["edited"], *edited);
  // Renamed again: the stamp stays, and a taken name gets -2.
  fs::create_directory(store.projects / (want.substr(0, 13) + " Newer"));
  ASSERT_TRUE(rename_project_task(store, id, "Newer").ok());
  EXPECT_EQ(folder_of(doc).filename(), want.substr(0, 13) + " Newer-2");
  // Named again what it already has: a folder with a suffix keeps it.
  ASSERT_TRUE(rename_project_task(store, id, "Newer").ok());
  // The project's own folder must not count as a clash, or each rename to the same name would
  // raise the number.
  EXPECT_EQ(folder_of(doc).filename(), want.substr(0, 13) + " Newer-2");
  // A rename cuts the name to 120 characters, the same limit a new project has.
  ASSERT_TRUE(rename_project_task(store, id, std::string(200, 'r')).ok());
  EXPECT_EQ(repair_project(testing::read_file(folder_of(doc) / "project.json")).value()["name"], std::string(120, 'r'));
  fs::remove_all(folder_of(doc));
  EXPECT_EQ(rename_project_task(store, id, "Gone").error().message, kGoneSentence);
}

TEST_F(StoreFixture, DuplicateCopiesEverythingButIdentity) {
  Json doc = make("Trip");
  doc["media"] = Json::array({{{"id", "m"}, {"path", "/media/a.mp4"}}});
  // A key the store doesn't know. It has to come through the save and the copy unharmed.
  doc["markers"] = Json::array({1});
  ASSERT_TRUE(save_project_task(store, doc).ok());
  // The text is split because the "c" would otherwise be read as part of the hex escape before it.
  ASSERT_TRUE(save_cover_task(store, doc["id"].get<std::string>(), "\xff\xd8" "cover").ok());
  auto row = duplicate_project_task(store, doc["id"].get<std::string>());
  ASSERT_TRUE(row.ok());
  EXPECT_EQ((*row)["name"], "Trip copy");
  EXPECT_NE((*row)["id"], doc["id"]);
  EXPECT_FALSE((*row)["cover"].is_null());
  const fs::path copy_folder = folder_of(*row);
  const Json copy = *repair_project(testing::read_file(copy_folder / "project.json"));
  // The copy begins its own history: both times are the moment it was made, not those of the
  // original.
  EXPECT_EQ(copy["created"], copy["edited"]);
  EXPECT_EQ(copy["media"], doc["media"]);
  EXPECT_EQ(copy["markers"], doc["markers"]);
  EXPECT_EQ(testing::read_file(copy_folder / "cover.jpg"), "\xff\xd8" "cover");
  std::vector<std::string> keys;
  for (auto it = copy.begin(); it != copy.end(); ++it) keys.push_back(it.key());
  // New values take the places of the old ones, so the order is the original's, with the unknown
  // key at the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "id", "name", "created", "edited", "format", "media", "tracks",
                                            "markers"}));
  // A second copy gets the same name but an id and a folder of its own, and the first copy is left
  // alone.
  auto again = duplicate_project_task(store, doc["id"].get<std::string>());
  ASSERT_TRUE(again.ok());
  EXPECT_NE((*again)["id"], (*row)["id"]);
  EXPECT_NE(folder_of(*again), copy_folder);
  EXPECT_EQ(list_projects_task(store).size(), 3u);
}

TEST_F(StoreFixture, RemoveGoesToTheTrashOnce) {
  const Json doc = make("Bin");
  const fs::path folder = folder_of(doc);
  std::vector<fs::path> trashed;
  // The trash function answers with nothing when it worked and with the reason when it didn't.
  TrashFn trash = [&](const fs::path& p) -> std::optional<std::string> {
    trashed.push_back(p);
    // The folder really moves, so the second removal finds no project and the function isn't
    // called again.
    fs::rename(p, dir / "trashed");
    return std::nullopt;
  };
  ASSERT_TRUE(remove_project_task(store, trash, doc["id"].get<std::string>()).ok());
  EXPECT_EQ(trashed, std::vector<fs::path>{folder});
  EXPECT_EQ(remove_project_task(store, trash, doc["id"].get<std::string>()).error().message, kGoneSentence);
  const Json kept = make("Kept");
  // The reason given here is put behind the store's own lead, so it has to be a whole sentence.
  TrashFn refuse = [](const fs::path&) -> std::optional<std::string> { return "Bin isn't there any more."; };
  EXPECT_EQ(remove_project_task(store, refuse, kept["id"].get<std::string>()).error().message,
            "The project couldn't go to the Trash. Bin isn't there any more.");
  // After a refusal the project is still in place and can be found by its id.
  EXPECT_TRUE(fs::exists(folder_of(kept)));
}

TEST_F(StoreFixture, CoverBytesAreChecked) {
  const Json doc = make("Cover");
  const std::string id = doc["id"];
  // The start of a PNG file: a picture, but not one that begins with FF D8.
  const std::string png = "\x89PNG\r\n";
  EXPECT_EQ(save_cover_task(store, id, png).error().message, "That picture can't be a cover.");
  // A single byte, too short to hold both marks; the check must not read past it.
  EXPECT_EQ(save_cover_task(store, id, "\xff").error().message, "That picture can't be a cover.");
  // One byte over the limit and with the right beginning, so only its size can refuse it.
  std::string big(kCoverMostBytes + 1, 'j');
  big[0] = '\xff';
  big[1] = '\xd8';
  EXPECT_EQ(save_cover_task(store, id, big).error().message, "That picture can't be a cover.");
  // One byte less is exactly the limit, which is still allowed.
  big.pop_back();
  ASSERT_TRUE(save_cover_task(store, id, big).ok());
  EXPECT_EQ(fs::file_size(folder_of(doc) / "cover.jpg"), kCoverMostBytes);
  EXPECT_EQ(save_cover_task(store, "nope", "\xff\xd8").error().message, kGoneSentence);
}

TEST(FolderNotMade, SaysWhy) {
  // An error code of zero means the folder was made, so there is no sentence.
  EXPECT_FALSE(folder_not_made_error({}));
  EXPECT_EQ(folder_not_made_error(std::make_error_code(std::errc::permission_denied)),
            "That folder couldn't be made. Permission denied (os error 13)");
}

}  // namespace
}  // namespace fenn

namespace fenn {
namespace {

// Both paths follow from the layout alone, and nothing is created on disk.
TEST(ProductFolders, ProjectsAndCacheBase) {
  wd::AppInfo info = wd::AppInfo::for_tests();
  info.display_name = "Ostra Fenn";
  info.short_name = "ostra-fenn";
  const wd::Folders test = wd::Folders::selftest_layout("/t", info);
  // The projects lie directly below the layout's documents folder.
  EXPECT_EQ(projects_folder(test), "/t/documents/Projects");
  // The cache folder takes the short name, not the one shown to people.
  EXPECT_EQ(cache_base_for(test), "/t/cache/ostra-fenn");
}

}  // namespace
}  // namespace fenn
