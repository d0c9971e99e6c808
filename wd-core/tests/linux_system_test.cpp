/*
 * Checks the Linux system layer against the real desktop machinery: autostart entries are read
 * back through GLib, programs are really started and a folder really goes to the trash. Tests take
 * their object from new_linux_system and keep their files in temporary folders. Where folders are
 * found through HOME or the XDG variables, a test redirects those before it makes the object. The
 * variables belong to the whole process, so such a test has to put them back and can't share the
 * process with another test running at the same time.
 */
#include "wd-core/linux/linux_system.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "wd-core/fs.h"
#include "wd-core/testing/eventually.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

// What a desktop session would run: the Exec value as GKeyFile reads it, split as a shell
// splits double-quoted words (the desktop-entry quoting is a subset of that).
std::vector<std::string> exec_argv_from_file(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  // This returns a new string with the key file's own backslash escapes already undone, so the
  // file can be freed before the string is used. The shell split then undoes the quoting, which
  // means an argument has to survive two layers of decoding.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  g_key_file_free(file);
  int argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  // The words are copied out because g_strfreev releases both the array and its strings.
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  g_free(exec);
  return out;
}

TEST(LinuxSystem, StartAtLoginQuotesEachArgumentAsTheDesktopReadsIt) {
  EXPECT_EQ(desktop_exec_line("/opt/Ostra Fenn/ostra-fenn", {"--hidden", "a b"}),
            R"("/opt/Ostra Fenn/ostra-fenn" --hidden "a b")");
  // An empty argument has to be written as a quoted pair, or it would vanish when the line is
  // split.
  EXPECT_EQ(desktop_exec_line("/usr/bin/x", {""}), R"("/usr/bin/x" "")");
  // In Exec a percent sign starts a field code, so a literal one is doubled. It is checked here
  // and left out of the list below because the read-back helper doesn't undo the doubling.
  EXPECT_EQ(desktop_exec_argument("100%"), "100%%");
  std::vector<std::string> tricky{"--hidden", "a b", "q\"uote", "back\\slash", "$HOME", "`id`", "semi;colon", "tab\there", "plain"};
  auto argv = exec_argv_from_file(autostart_file_text("Test App", desktop_exec_line("/opt/a b/prog", tricky)));
  // One more than the arguments, since the program path comes first.
  ASSERT_EQ(argv.size(), tricky.size() + 1);
  EXPECT_EQ(argv[0], "/opt/a b/prog");
  for (size_t i = 0; i < tricky.size(); ++i) EXPECT_EQ(argv[i + 1], tricky[i]);
}

TEST(LinuxSystem, StartAtLoginWritesAndRemovesTheAutostartFile) {
  test::TempDir dir("autostart");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because setenv may invalidate the pointer getenv gave. After that, old only
  // tells whether the variable was set at all.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  auto sys = new_linux_system();
  fs::path file = dir / "autostart" / "local.rarezevuda.test-app.desktop";
  EXPECT_FALSE(sys->starts_at_login());
  ASSERT_TRUE(sys->set_start_at_login(true, {"--hidden"}).ok());
  EXPECT_TRUE(sys->starts_at_login());
  auto argv = exec_argv_from_file(*read_file_bytes(file));
  ASSERT_EQ(argv.size(), 2u);
  // The entry starts the program that is running now, which here is the test binary itself.
  EXPECT_EQ(argv[0], fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(argv[1], "--hidden");
  EXPECT_TRUE(sys->set_start_at_login(false, {}).ok());
  EXPECT_TRUE(sys->set_start_at_login(false, {}).ok());  // off twice
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(sys->starts_at_login());
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

TEST(LinuxSystem, RunPassesArgumentsAsGivenWithoutAShell) {
  test::TempDir dir("run");
  // With sh -c, the first word after the script becomes $0, so this path is the output file and
  // the two values under test are $1 and $2.
  std::string out = dir.file("out");
  auto sys = new_linux_system();
  // $1 and $2 reach the script unchanged: no slash rewritten, no substitution made.
  ASSERT_TRUE(sys->run("sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > \"$0\"", out, "a/b", "$(touch pwned)"}).ok());
  // The program runs on by itself: its file is there once it is whole.
  const std::string want = "a/b|$(touch pwned)";
  // Waiting for the file to exist wouldn't do: the shell creates it empty before printf fills it.
  wd::test::eventually([&] {
    auto got = read_file_bytes(out);
    return got.ok() && *got == want;
  });
  EXPECT_EQ(*read_file_bytes(out), want);
  // Had a shell expanded the second value, touch would have left this file in the working
  // directory.
  EXPECT_FALSE(fs::exists("pwned"));
  auto missing = sys->run(dir.file("no-such-program"), {});
  ASSERT_FALSE(missing.ok());
  // Error 2 is ENOENT. A program that can't be started is reported by run itself, though one that
  // starts is not waited for.
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
}

TEST(LinuxSystem, MissingPathsAreRefusedFirst) {
  auto sys = new_linux_system();
  test::TempDir dir("missing");
  std::string here = dir.write("here.txt", "x");
  EXPECT_EQ(sys->trash("/no/such/thing").error().message, "/no/such/thing isn't there any more.");
  // The first missing path is the one named, and the existing path before it doesn't let the call
  // through.
  EXPECT_EQ(sys->copy_files({here, "/no/one", "/no/two"}).error().message, "/no/one isn't there any more.");
  for (const char* link : {"https://example.com", "mailto:a@b.c", "x-y.z+w:rest"}) EXPECT_TRUE(check_link(link).ok()) << link;
  // The drive path has a colon after a letter, much like a scheme, and must still be refused. The
  // others have no colon, a space before it, or nothing before it.
  for (const char* bad : {"C:\\file.txt", "no colon", "a b:c", ":x"})
    EXPECT_EQ(sys->open_url(bad).error().message, std::string(bad) + " isn't a link.");
}

// The desktop trash for real, in a HOME and XDG_DATA_HOME of the test's own on the same disk as
// the folder (GIO trashes nothing on tmpfs or across file systems). The sentences name the path.
TEST(LinuxSystem, TrashMovesAFolderWithEverythingInItAndNamesWhatIsGone) {
  test::TempDir dir("trash");
  // A destructor does the restoring so that it also happens when an ASSERT leaves the test early.
  // The object is declared after dir, so the variables are back before the folder is removed.
  struct Restore {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ~Restore() {
      ::setenv("HOME", home.c_str(), 1);
      if (data.empty()) ::unsetenv("XDG_DATA_HOME");
      else ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
  } restore;
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
  fs::create_directories(dir / "home/.local/share");
  const fs::path project = dir / "home/Projects/20250101-0000 Trip";
  dir.write("home/Projects/20250101-0000 Trip/project.json", "{}");
  dir.write("home/Projects/20250101-0000 Trip/cover.jpg", "c");

  auto sys = new_linux_system();
  auto moved = sys->trash(project.string());
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_FALSE(fs::exists(project));
  // The trash keeps a folder under its own name in Trash/files. Looking for a file inside it shows
  // that the contents went along.
  EXPECT_TRUE(fs::exists(dir / "home/.local/share/Trash/files/20250101-0000 Trip/cover.jpg"));
  EXPECT_EQ(sys->trash(project.string()).error().message, project.string() + " isn't there any more.");
  // The message repeats the path as it was given, trailing slash included.
  EXPECT_EQ(sys->trash(project.string() + "/").error().message, project.string() + "/ isn't there any more.");
}

}  // namespace
}  // namespace wd
