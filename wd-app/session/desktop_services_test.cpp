// The Linux system services and the keyring against the real desktop pieces: the trash of this
// session's HOME, the X clipboard of Xvfb, the session bus, and gnome-keyring when it runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "wd-core/fs.h"
#include "wd-core/linux/linux_secrets.h"
#include "wd-core/linux/linux_system.h"
#include "wd-core/log.h"
#include "wd-core/testing/temp_dir.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test drives a fresh set of system services and then checks the effect from outside, through
// GTK's own clipboard calls, the files on disk, the log or a service put on the session bus. The
// helpers below read the clipboard and the log for these checks, and FakeBusService plays the
// other side of a bus call on its own thread. Tests that call the services from a worker need
// gtk_main running on the test's thread. The keyring test stands apart, without this fixture, and
// needs no display.
class Desktop : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display where gtk_init would end the whole process; the
  // failed assertion then keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }
  // Built with the fixture, so before SetUp has called gtk_init_check: in the first test the
  // services are created while GTK is not initialised yet.
  std::shared_ptr<SystemServices> sys = new_linux_system();
};

// The log lines that begin with "[tag] ", starting at index from. Tests take log_snapshot().size()
// as a mark before a step and pass it here, so lines of earlier steps don't count.
std::vector<std::string> lines_tagged(const std::string& tag, size_t from) {
  auto all = log_snapshot();
  std::vector<std::string> out;
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].rfind("[" + tag + "] ", 0) == 0) out.push_back(all[i]);
  }
  return out;
}

// The names of the formats the clipboard now offers, or an empty list when it offers none. GTK
// hands over the atom array and each name is a new string, so both are freed here.
std::vector<std::string> clipboard_targets() {
  std::vector<std::string> out;
  GdkAtom* targets = nullptr;
  gint n = 0;
  if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &targets, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      out.push_back(name);
      g_free(name);
    }
    g_free(targets);
  }
  return out;
}

// The raw content for one target, or nothing when the clipboard's owner doesn't give that target.
std::optional<std::string> clipboard_bytes(const char* target) {
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target, FALSE));
  if (!data) return std::nullopt;
  gint n = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &n);
  // The length is negative when the retrieval failed, and is then taken as an empty string.
  // Passing the length also keeps zero bytes inside the data.
  std::string out(reinterpret_cast<const char*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
  gtk_selection_data_free(data);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(Desktop, TrashedFileLandsInTheHomeTrashWithItsInfo) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data_home);
  test::TempDir dir("trash");
  std::string file = dir.write("old take.mp4", "frames");
  ASSERT_TRUE(sys->trash(file).ok());
  EXPECT_FALSE(fs::exists(file));
  // The home trash has two halves: the file itself under files, and a .trashinfo of the same name
  // under info that records where it came from.
  fs::path trash = fs::path(data_home) / "Trash";
  EXPECT_EQ(*read_file_bytes(trash / "files" / "old take.mp4"), "frames");
  std::string info = read_file_bytes(trash / "info" / "old take.mp4.trashinfo").value_or("");
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
  // The first call moved the file away, so the same path now has to fail with a message naming it.
  EXPECT_EQ(sys->trash(file).error().message, file + " isn't there any more.");
}

TEST_F(Desktop, ClipboardRoundTrips) {
  // The two escaped bytes are one accented letter in UTF-8, so the round trip covers text outside
  // ASCII.
  ASSERT_TRUE(sys->copy_text("h\xC3\xA9llo").ok());
  EXPECT_EQ(sys->read_text(), "h\xC3\xA9llo");

  // One copy has to serve both kinds of reader: plain text for those asking for text, and the
  // markup under text/html.
  ASSERT_TRUE(sys->copy_html("plain words", "<b>rich</b> words").ok());
  EXPECT_EQ(sys->read_text(), "plain words");
  EXPECT_EQ(clipboard_bytes("text/html"), "<b>rich</b> words");

  // Hidden text still pastes like any other; only the extra hint target marks it as a secret for
  // clipboard managers.
  ASSERT_TRUE(sys->copy_hidden_text("pass phrase").ok());
  EXPECT_EQ(sys->read_text(), "pass phrase");
  EXPECT_EQ(clipboard_bytes("x-kde-passwordManagerHint"), "secret");

  // The blank in the first name has to be escaped in its URI, so turning the URI back into a path
  // checks the escaping too.
  test::TempDir dir("clip");
  std::string a = dir.write("a b.mp4", "x"), b = dir.write("c.png", "y");
  ASSERT_TRUE(sys->copy_files({a, b}).ok());
  gchar** uris = gtk_clipboard_wait_for_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(uris);
  std::vector<std::string> got(uris, uris + g_strv_length(uris));
  g_strfreev(uris);
  ASSERT_EQ(got.size(), 2u);
  gchar* back = g_filename_from_uri(got[0].c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(back), a);
  g_free(back);
  // File managers read this target: the word copy, a newline, then the URIs. A missing target
  // becomes an empty string, in which the search finds nothing, so the check fails.
  EXPECT_EQ(clipboard_bytes("x-special/gnome-copied-files").value_or("").rfind("copy\nfile://", 0), 0u);

  // A picture 7 wide and 5 high with alpha, filled with opaque red (the value is read as RGBA).
  // The unequal sides let the width check below notice swapped dimensions.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 5);
  gdk_pixbuf_fill(picture, 0xff0000ff);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(picture);
  ASSERT_TRUE(sys->copy_image(std::string(png, png_size)).ok());
  g_free(png);
  EXPECT_FALSE(sys->read_text().has_value());  // only a picture
  GdkPixbuf* pasted = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(pasted);
  EXPECT_EQ(gdk_pixbuf_get_width(pasted), 7);
  g_object_unref(pasted);
  EXPECT_FALSE(sys->copy_image("not a picture").ok());

  ASSERT_TRUE(sys->clear_clipboard().ok());
  EXPECT_FALSE(sys->read_text().has_value());
  EXPECT_FALSE(has(clipboard_targets(), "text/html"));
}

// The worker waits until gtk_main has been entered, since its clipboard calls need the loop's
// thread to be serving. The join before the checks makes the worker's writes to copied and read
// visible here.
TEST_F(Desktop, ClipboardCallsFromOtherThreadsRunOnTheLoopsThread) {
  std::optional<std::string> read;
  bool copied = false;
  std::thread worker;
  worker = std::thread([&] {
    while (gtk_main_level() == 0) std::this_thread::sleep_for(1ms);
    copied = sys->copy_text("from a worker").ok();
    read = sys->read_text();
    // gtk_main_quit has to run on the loop's thread, so the worker hands it over. The null context
    // is the default one, which gtk_main runs.
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
  worker.join();
  EXPECT_TRUE(copied);
  EXPECT_EQ(read, "from a worker");
}

TEST_F(Desktop, AFileNoProgramTakesOffersAChoiceOfPrograms) {
  test::TempDir dir("open");
  // Bytes that are no text and an ending nobody registers leave no type with a default program.
  // The explicit length fixes the content at four bytes.
  std::string file = dir.write("mystery.zzzq", std::string("\x01\x02\x03\xff", 4));
  bool opened = false;
  bool offered = false;
  std::thread worker([&] {
    while (gtk_main_level() == 0) std::this_thread::sleep_for(1ms);
    opened = sys->open(file).ok();
    // Runs once, on the loop's thread, after open has returned. The chooser has to be among the
    // top-level windows by then, or offered stays false. The loop is quit either way, so a missing
    // chooser fails the test instead of hanging it.
    g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_APP_CHOOSER_DIALOG(w->data)) {
          *static_cast<bool*>(data) = true;
          // Cancelling answers the dialog, so no program is started.
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
        }
      }
      g_list_free(windows);
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, &offered);
  });
  gtk_main();
  worker.join();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(offered);
}

// A service of our own on the session bus: a well-known name and one object with one interface,
// answering on a thread and context of its own. `answer` is given each call's method and
// arguments and gives its reply (null for none).
class FakeBusService {
 public:
  using Answer = std::function<GVariant*(const std::string& method, GVariant* params)>;

  // Starts the thread and returns only once the name request has been settled, so owned() is final
  // and callers can reach the object. The wait also keeps ready, a local that the thread uses by
  // reference, alive until it is signalled.
  FakeBusService(std::string name, std::string path, std::string xml, Answer answer)
      : name_(std::move(name)), path_(std::move(path)), xml_(std::move(xml)), answer_(std::move(answer)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // Calls to a registered object are delivered on the context that was the thread's default at
      // registration. This has to come first, or they would go to the default context and not to
      // loop_.
      g_main_context_push_thread_default(context_);
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // A private connection, not the process's shared one, so the service is a separate peer on
      // the bus and calls from the code under test really travel over it.
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
      // The callbacks are plain function pointers and can't capture, so the object arrives as the
      // user data given at registration. A null reply is sent as an empty one, which suits methods
      // without results.
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
              GDBusMethodInvocation* call, gpointer self) {
            GVariant* reply = static_cast<FakeBusService*>(self)->answer_(method, params);
            g_dbus_method_invocation_return_value(call, reply);
          },
          nullptr, nullptr, {}};
      // Registered before the name is requested, so whoever finds the name also finds the object
      // behind it.
      g_dbus_connection_register_object(bus, path_.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // The flag 4 asks not to be queued: if another program holds the name, the request is
      // refused at once and owned_ stays false.
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", name_.c_str(), 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owned_ = code == 1;  // the primary owner
        g_variant_unref(r);
      }
      // Comes after owned_ is written; the constructor's wait on this promise is what makes that
      // write visible to the other thread.
      ready.set_value();
      g_main_loop_run(loop_);
      g_object_unref(bus);
    });
    started.wait();
  }
  // The thread uses the loop and context until it ends, so it is joined before they are released.
  // The join also waits for an answer still in progress, so an answer that blocks must be let go
  // first.
  ~FakeBusService() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }

 private:
  std::string name_, path_, xml_;
  Answer answer_;
  // Declared before loop_, which is built from it; members are initialised in the order of
  // declaration.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  // Started in the constructor's body and not in its initialiser list, so all members, owned_
  // included, are ready when the thread first touches them.
  std::thread thread_;
  bool owned_ = false;
};

// The first half needs a session bus where nobody owns the notification name; the fake service
// then takes that name for the second half.
TEST_F(Desktop, NotifyLogsOneLineWithoutAServiceAndIsHeardWithOne) {
  size_t from = log_snapshot().size();
  sys->notify("Exported", "Your video is ready.");
  auto lines = lines_tagged("notify", from);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("org.freedesktop.Notifications"), std::string::npos) << lines[0];

  // Declared before the service, so that they outlive its thread, which writes to them through the
  // answer's references.
  std::mutex m;
  std::vector<std::string> seen;  // app name, title, body, and "silent" when the sound is off
  FakeBusService service(
      "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
      "</method></interface></node>",
      [&](const std::string&, GVariant* params) -> GVariant* {
        const gchar *app, *icon, *title, *body;
        guint32 replaces;
        GVariant *actions, *hints;
        gint32 expire;
        // The strings are borrowed from params and copied into seen while it is alive. The two
        // values taken with @ are references of our own and are released below.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &expire);
        // The lookup leaves silent untouched when the hint is absent, so no hint counts as a
        // notification with sound.
        gboolean silent = FALSE;
        g_variant_lookup(hints, "suppress-sound", "b", &silent);
        {
          std::lock_guard lock(m);
          seen = {app, title, body, silent ? "silent" : "sound"};
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        return g_variant_new("(u)", 1u);
      });
  ASSERT_TRUE(service.owned());
  from = log_snapshot().size();
  sys->notify("Exported", "Your video is ready.");
  EXPECT_TRUE(lines_tagged("notify", from).empty());
  // The answer ran on the service's thread, so seen is read under the same lock. Reading it right
  // after notify relies on notify not returning before the service was asked.
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"Test App", "Exported", "Your video is ready.", "silent"}));
}

// The outcome of a reveal, as its own thread hands it over.
struct RevealOutcome {
  // Shared because std::function needs a callable that can be copied and a promise can't be. The
  // callback's share also keeps the promise alive if the outcome arrives after this struct is
  // gone. It may be called only once, as a second set_value throws.
  std::shared_ptr<std::promise<Result<void>>> promise = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> future = promise->get_future();
  std::function<void(Result<void>)> done() {
    return [p = promise](Result<void> r) { p->set_value(std::move(r)); };
  }
};

TEST_F(Desktop, RevealAndAFolderWithoutAFileManagerSaySo) {
  test::TempDir dir("reveal");
  std::string file = dir.write("shown.mp4", "x");
  size_t from = log_snapshot().size();
  RevealOutcome outcome;
  sys->reveal(file, outcome.done());
  // The wait is bounded, so a callback that never comes fails the test instead of hanging it. The
  // future can be emptied only once, hence the result is kept in shown.
  ASSERT_EQ(outcome.future.wait_for(30s), std::future_status::ready);
  auto shown = outcome.future.get();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message, kNoFileManager);
  EXPECT_FALSE(lines_tagged("reveal", from).empty());
  // No chooser of programs for a folder: nothing there would show it.
  auto opened = sys->open(dir.path().string());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, kNoFileManager);
}

// The file manager is asked to show the item; the reveal returns while it has not answered yet,
// and its outcome comes once it has.
TEST_F(Desktop, RevealAsksTheFileManagerAndNeverWaitsForIt) {
  test::TempDir dir("shown");
  std::string file = dir.write("shown here.mp4", "x");
  // These promises are declared before the manager, because its thread uses them by reference
  // until the manager is destroyed.
  std::promise<std::vector<std::string>> asked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeBusService manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                         "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                         [&](const std::string& method, GVariant* params) -> GVariant* {
                           std::vector<std::string> shown{method};
                           GVariant* uris = g_variant_get_child_value(params, 0);
                           for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
                             const gchar* uri = nullptr;
                             g_variant_get_child(uris, i, "&s", &uri);
                             gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
                             // A URI that names no local file gives no path and is kept as it
                             // came, so a mismatch shows the real text.
                             shown.push_back(path ? path : uri);
                             g_free(path);
                           }
                           g_variant_unref(uris);
                           // Sends the method and paths to the test before blocking. It can be set
                           // only once, so the test allows a single call.
                           asked.set_value(shown);
                           // Holds up only the fake service's own thread; the test's thread goes
                           // on.
                           released.wait();  // the answer is held until the test lets it go
                           return nullptr;
                         });
  ASSERT_TRUE(manager.owned());
  size_t from = log_snapshot().size();
  RevealOutcome outcome;
  sys->reveal(file, outcome.done());
  auto call = asked.get_future();
  // Only recorded here and asserted after the release. A failing assertion would leave the test at
  // once, and the manager's destructor would then join a thread still held in its answer, forever.
  bool heard = call.wait_for(30s) == std::future_status::ready;
  // Returned, asked, and still no outcome: the manager has not answered.
  bool waiting = outcome.future.wait_for(0s) == std::future_status::timeout;
  // Lets the held answer go before any assertion can leave the test; the outcome can follow only
  // after this.
  release.set_value();
  ASSERT_TRUE(heard);
  EXPECT_EQ(call.get(), (std::vector<std::string>{"ShowItems", file}));
  EXPECT_TRUE(waiting) << "the reveal waited for the file manager";
  ASSERT_EQ(outcome.future.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(outcome.future.get().ok());
  EXPECT_TRUE(lines_tagged("reveal", from).empty());
}

TEST(Keyring, ASecretIsSetReadReplacedAndDeleted) {
  if (!std::getenv("WD_KEYRING")) GTEST_SKIP() << "no gnome-keyring daemon in this session";
  auto secrets = new_linux_secrets();
  auto pieces = new_keyring_piece_store();
  // 5000 bytes counting 0 to 250 over and over: byte 250 is 250 and byte 251 is 0 again. Zero
  // bytes and bytes above 127 show that the value is kept as binary data, and its length that
  // large secrets survive.
  std::string long_value(5000, '\0');
  for (size_t i = 0; i < long_value.size(); ++i) long_value[i] = static_cast<char>(i % 251);
  auto set = secrets->set("sign-in", long_value);
  ASSERT_TRUE(set.ok()) << set.error().message;
  auto got = secrets->get("sign-in");
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "none" : got.error().message);
  EXPECT_EQ(**got, long_value);
  ASSERT_TRUE(secrets->set("sign-in", "short").ok());
  EXPECT_EQ(**secrets->get("sign-in"), "short");
  // Reads the piece store directly, past the secrets object: after the short value replaced the
  // long one, nothing of the old value may remain under this key.
  EXPECT_FALSE(pieces->read("Test App/sign-in/1")->has_value());
  ASSERT_TRUE(secrets->remove("sign-in").ok());
  // A secret that isn't there reads as a success holding nothing, not as an error, and removing it
  // again succeeds too.
  EXPECT_FALSE(secrets->get("sign-in")->has_value());
  EXPECT_TRUE(secrets->remove("sign-in").ok());
}

}  // namespace
}  // namespace wd
