#include <gtest/gtest.h>

#include "wd-app/linux/gtk_host.h"
#include "wd-app/recording_host.h"
#include "wd-core/log.h"

namespace wd {
namespace {

std::vector<std::string> scripts_run(const RecordingHost& h) {
  std::vector<std::string> out;
  for (auto& c : h.calls_of("run_script")) out.push_back(c["script"]);
  return out;
}

TEST(HostBookkeeping, EventsWaitForThePageAndPendingShowsHappenAtReady) {
  RecordingHost host;
  host.open_window("main", {std::nullopt, {}, ShowMode::Hidden});
  EXPECT_TRUE(host.is_open("main"));  // from open_window on, before any page
  host.send_event("main", "fenn:progress", {Json(0.5)});
  host.send_event(std::nullopt, "app:note", {Json("hi"), Json::object()});
  host.open_window("main", {std::nullopt, {}, ShowMode::WithFocus});  // asked again before ready
  EXPECT_TRUE(scripts_run(host).empty());

  host.on_page_ready("main");
  EXPECT_EQ(scripts_run(host), (std::vector<std::string>{R"(__wd.deliver("fenn:progress","[0.5]"))",
                                                         R"(__wd.deliver("app:note","[\"hi\",{}]"))"}));
  EXPECT_EQ(host.calls_of("window_event").at(0)["word"], "ready");
  EXPECT_EQ(host.calls_of("show").size(), 1u);
  auto st = host.window_state("main");
  EXPECT_TRUE(st->page_ready && st->queued_scripts.empty() && st->pending_show == ShowMode::Hidden);

  host.send_event("main", "x", {});  // ready now: runs at once
  EXPECT_EQ(scripts_run(host).back(), R"(__wd.deliver("x","[]"))");
  host.send_event("nobody", "x", {});  // no window: nothing
  host.on_page_ready("main");          // a second "$ready" shows nothing again
  EXPECT_EQ(host.calls_of("show").size(), 1u);
  host.open_window("main", {std::nullopt, {}, ShowMode::WithoutFocus});  // ready: shows at once
  EXPECT_EQ(host.calls_of("show_inactive").size(), 1u);

  host.open_window("nokind-1", {});  // unknown kind: logged, no state
  EXPECT_FALSE(host.is_open("nokind-1"));
  EXPECT_EQ(log_snapshot().back(), "[host] there's no kind of window called nokind-1");
  host.open_window("main-2", {});
  EXPECT_EQ(host.open_labels(), (std::vector<std::string>{"main", "main-2"}));
  host.close_window("main");
  EXPECT_FALSE(host.is_open("main"));
}

TEST(HostBookkeeping, ShowsAndEventsAcrossWindows) {
  RecordingHost host;
  host.open_window("main", {std::nullopt, {}, ShowMode::WithFocus});
  host.open_window("main", {std::nullopt, {}, ShowMode::Hidden});  // leaves the earlier wish
  host.open_window("main-2", {});
  host.on_page_ready("main-2");
  host.send_event(std::nullopt, "a", {});  // ready: at once; loading: queued
  EXPECT_EQ(scripts_run(host), (std::vector<std::string>{R"(__wd.deliver("a","[]"))"}));
  EXPECT_EQ(host.window_state("main")->queued_scripts.size(), 1u);
  host.on_page_ready("main");
  EXPECT_EQ(host.calls_of("show").size(), 1u);
  EXPECT_EQ(scripts_run(host).size(), 2u);

  // A window gone with events still queued drops them; the label starts afresh.
  host.open_window("main-3", {});
  host.send_event("main-3", "lost", {});
  EXPECT_TRUE(host.forget_window_state("main-3"));
  EXPECT_FALSE(host.forget_window_state("main-3"));
  host.open_window("main-3", {});
  EXPECT_TRUE(host.window_state("main-3")->queued_scripts.empty());
  host.open_window("-x", {});  // the kind with an empty name: there is none
  EXPECT_EQ(log_snapshot().back(), "[host] there's no kind of window called -x");
}

// A label being closed stays held until its window is gone; opened again meanwhile it gets a new
// state, which the old window's end leaves alone.
class ClosingHost : public RecordingHost {
 public:
  using Host::admit_open;
  using Host::begin_closing;
};

TEST(HostBookkeeping, AStateLivesUntilItsWindowIsGone) {
  ClosingHost host;
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(host.admit_open("main", {}, &first));
  host.send_event("main", "old", {});
  EXPECT_EQ(host.begin_closing("main"), first);
  EXPECT_FALSE(host.begin_closing("main"));  // once
  EXPECT_TRUE(host.is_open("main"));
  ASSERT_TRUE(host.admit_open("main", {std::nullopt, {}, ShowMode::WithFocus}, &second));
  EXPECT_NE(first, second);
  auto fresh = host.window_state("main");
  EXPECT_TRUE(fresh->queued_scripts.empty() && !fresh->closing && fresh->pending_show == ShowMode::WithFocus);
  EXPECT_FALSE(host.forget_window_state("main", first));  // the old window's end
  EXPECT_TRUE(host.is_open("main"));
  EXPECT_FALSE(host.admit_open("main", {}));  // held, not closing: no second window
  EXPECT_TRUE(host.forget_window_state("main", second));
  EXPECT_FALSE(host.is_open("main"));
}

TEST(HostBookkeeping, NormalBoundsAreKeptOnlyWhileMaximized) {
  RecordingHost host;
  host.open_window("main", {Bounds{10, 20, 800, 600}, {}, ShowMode::Hidden});
  host.set_bounds("main", {10, 20, 800, 600});
  EXPECT_EQ(host.normal_bounds("main"), (Bounds{10, 20, 800, 600}));
  host.maximize("main");
  host.window_bounds["main"] = {0, 0, 1920, 1080};
  EXPECT_EQ(host.normal_bounds("main"), (Bounds{10, 20, 800, 600}));
  host.unmaximize("main");
  EXPECT_EQ(host.normal_bounds("main"), (Bounds{0, 0, 1920, 1080}));  // not maximized: current bounds
}

TEST(HostBookkeeping, MonitorLookups) {
  RecordingHost host;
  EXPECT_FALSE(host.primary_monitor());
  EXPECT_FALSE(host.monitor_named("1"));
  EXPECT_FALSE(host.monitor_for_rect({0, 0, 10, 10}));
  Monitor left{"3", "Display 1", {0, 0, 1000, 800}, {0, 0, 1000, 760}, 1.0, false};
  Monitor right{"2", "Display 2", {1000, 0, 1000, 800}, {1000, 0, 1000, 760}, 2.0, true};
  host.monitor_list = {left, right};
  EXPECT_EQ(host.primary_monitor()->name, "Display 2");
  EXPECT_EQ(host.monitor_named("3")->name, "Display 1");          // by number
  EXPECT_EQ(host.monitor_named("Display 1")->name, "Display 2");  // not by name: the primary
  EXPECT_EQ(host.monitor_named("1")->name, "Display 2");
  struct RectCase {
    Bounds rect;
    const char* want;
  } rects[] = {
      {{900, 0, 300, 100}, "Display 2"},    // larger overlap
      {{800, 0, 400, 100}, "Display 2"},    // equal overlap: the later monitor
      {{-500, 100, 100, 100}, "Display 1"}, // no overlap: nearest its centre
      {{2100, 0, 50, 50}, "Display 2"},
  };
  for (const auto& c : rects) EXPECT_EQ(host.monitor_for_rect(c.rect)->name, c.want) << c.rect.x;
  EXPECT_EQ(host.monitor_at_point(1000, 10)->name, "Display 1");  // on both: the earlier
  EXPECT_EQ(host.monitor_at_point(2500, 10)->name, "Display 2");
  host.monitor_list[1].primary = false;
  EXPECT_EQ(host.primary_monitor()->name, "Display 1");  // none flagged: the first
}

TEST(HostBookkeeping, FileDialogOptionsFromJson) {
  auto o = FileDialogOptions::from_json(Json::parse(
      R"({"title":"Pick","start":7,"button":"Use","kinds":[{"name":"Video","endings":["mp4",3,"mov"]},{"endings":"x"},5]})"));
  EXPECT_EQ(o.title, "Pick");
  EXPECT_FALSE(o.start);
  EXPECT_EQ(o.button, "Use");
  ASSERT_EQ(o.kinds.size(), 3u);
  EXPECT_EQ(o.kinds[0].endings, (std::vector<std::string>{"mp4", "mov"}));
  EXPECT_EQ(o.kinds[1].name, "");
  EXPECT_EQ(FileDialogOptions::from_json(Json(3)).title, "");
}

// Before attach the GTK body touches no window and waits for nothing: queries answer their
// empty answers at once, changes do nothing, evals answer that there is no such window. Only the
// bookkeeping goes on.
TEST(HostBookkeeping, AnUnattachedGtkHostAnswersEmptyAndWaitsForNothing) {
  GtkHost host(false, default_main_kind("Test App", {}), {}, false, "ostra-fenn");
  host.open_window("main", {Bounds{1, 2, 3, 4}, {}, ShowMode::WithFocus});
  EXPECT_TRUE(host.is_open("main"));
  EXPECT_EQ(host.window_state("main")->pending_show, ShowMode::WithFocus);
  EXPECT_FALSE(host.is_visible("main") || host.is_minimized("main") || host.is_focused("main") ||
               host.is_maximized("main"));
  EXPECT_FALSE(host.bounds("main"));
  EXPECT_FALSE(host.normal_bounds("main"));
  host.maximize("main");
  EXPECT_FALSE(host.window_state("main")->normal_bounds);
  host.show("main");
  host.run_script("main", "x()", std::nullopt);
  EXPECT_TRUE(host.monitors().empty());
  EXPECT_EQ(host.cursor_position(), (std::pair{0.0, 0.0}));
  auto answer = block_on(host.eval("main", "1"));
  EXPECT_EQ(answer.error().message, "There's no window called main.");
  EXPECT_EQ(block_on(host.page_picture("main")).error().message, "There's no window called main.");
  host.close_window("main");  // the state goes at once, before any window would be gone
  EXPECT_FALSE(host.is_open("main"));
}

}  // namespace
}  // namespace wd
