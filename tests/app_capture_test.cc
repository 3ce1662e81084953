// Screenshot requests and the overlay's life cycle on the fake shell: the
// busy flag, the frozen frame and its scheme, showing the overlay once, the
// fallback, and the failures that end a capture.
#include "app/capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "app/recording.h"
#include "support/app_harness.h"
#include "support/decode.h"
#include "support/pixels.h"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The length of the sleep a region capture takes before it shows the overlay unasked. Tests hold
// sleeps of exactly this length so the fallback stops where they choose, and release them to let
// it run.
constexpr auto kFallback = 700ms;

class Overlay : public ::testing::Test {
 protected:
  // Two monitors side by side: the left one is 50x80 at 0,0, filled 255,0,0, and the right one is
  // 50x80 at 50,0, filled 0,0,255. The desktop therefore spans 100x80 from 0,0, and a pixel's
  // colour tells which monitor it came from.
  Overlay() {
    h.desktop->add_monitor(0, 0, 50, 80, 255, 0, 0);
    h.desktop->add_monitor(50, 0, 50, 80, 0, 0, 255);
    // The monitors are added before start(), so the app sees them from its first grab.
    h.start();
  }

  // Counts whole-line matches in the harness log. A test can then require a line once or never,
  // whatever other lines surround it.
  size_t count_lines(std::string_view line) const {
    const auto lines = h.log_lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Each fixture gets its own harness named after it, built before the constructor body adds the
  // monitors.
  test::AppHarness h{"overlay"};
};

TEST_F(Overlay, ARegionCaptureFreezesTheDesktopAndLaysTheOverlayOverIt) {
  // Holding the fallback sleep parks the capture after it has laid out the overlay, so its calls
  // so far can be checked before anything shows it.
  h.sleeper->hold(kFallback);
  h.shell.press("PrintScreen");
  // Returns once one sleeper is blocked on the 700 ms sleep, that is, once the capture has reached
  // its fallback; 10 s bounds the wait.
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  // The pointer is held in the shortcut's handler, before the desktop is
  // frozen: a drag begun meanwhile goes to the overlay.
  EXPECT_EQ(h.shell.calls(),
            (std::vector<std::string>{"hold_input overlay", "cursor_position", "set_size overlay 100x80",
                                      "set_position overlay 0,0",
                                      "set_always_on_top overlay true", "show_still overlay 100x80 dim 0.45",
                                      R"(emit_to overlay vexlo://frame {"dim":0.45,"height":80,"record":false,"width":100})"}));
  // The frozen desktop itself stands over the page while the page loads it.
  const auto overlay = h.shell.window_state("overlay");
  // The window is sized, placed and given the still, but stays hidden until a ready report or the
  // fallback shows it.
  EXPECT_FALSE(overlay->visible);
  ASSERT_TRUE(overlay->still);
  // Pixel 49,0 is the left monitor's last column and pixel 50,79 is the right monitor's first
  // column on the bottom row, so the still is the whole desktop with each monitor at its own
  // place.
  EXPECT_EQ(test::pixel(*overlay->still, 49, 0), (test::Px{255, 0, 0, 255}));
  EXPECT_EQ(test::pixel(*overlay->still, 50, 79), (test::Px{0, 0, 255, 255}));
  // The flag stays set while the overlay waits for the user, and overlay_shown stays false until
  // something shows the window.
  EXPECT_TRUE(h.app->state.capture_busy.load());
  EXPECT_FALSE(h.app->state.overlay_shown.load());
  // Only the request is logged; the fallback has not woken, so it has not warned.
  EXPECT_EQ(h.log_lines(), std::vector<std::string>{"INFO vexlo_lib capture requested: Region"});

  // The page fetches the frozen frame over the app's scheme while the still covers the screen.
  const SchemeResponse frame = h.shell.request_scheme("vexlo://localhost/frame?t=17");
  EXPECT_EQ(frame.status, 200);
  EXPECT_EQ(frame.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"},
                                                                             {"Cache-Control", "no-store"}}));
  // Decoding the body proves it is a well-formed picture of the same desktop, not just some bytes.
  auto picture = test::decode_image(frame.body);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 100u);
  EXPECT_EQ(test::pixel(*picture, 49, 0), (test::Px{255, 0, 0, 255}));
  EXPECT_EQ(test::pixel(*picture, 50, 79), (test::Px{0, 0, 255, 255}));
  // Any path and query get the same bytes.
  EXPECT_EQ(h.shell.request_scheme("vexlo://anything/else").body, frame.body);

  // The page reports ready twice: shown and focused once.
  h.shell.clear_calls();
  // The second report finds the overlay already shown, so the pair adds one show and one focus in
  // all.
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"show overlay", "set_focus overlay"}));
  EXPECT_TRUE(h.shell.window_state("overlay")->visible);

  // The fallback then finds the overlay shown and does nothing.
  h.sleeper->release(kFallback);
  // wait_idle returns once the capture's worker has finished.
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.count("show overlay"), 1u);
  EXPECT_EQ(count_lines("WARN vexlo_lib overlay did not report ready; showing it anyway"), 0u);
}

TEST_F(Overlay, TheFallbackShowsTheOverlayAfter700Milliseconds) {
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  // Until the sleep ends, nothing has shown the overlay.
  EXPECT_EQ(h.shell.count("show overlay"), 0u);
  h.sleeper->release(kFallback);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("WARN vexlo_lib overlay did not report ready; showing it anyway"), 1u);
  // Filtering by the prefix "s" keeps the set_*, show_still and show calls in order: the
  // fallback's show and focus come only after the layout and the still.
  EXPECT_EQ(h.shell.calls_starting("s"), (std::vector<std::string>{"set_size overlay 100x80", "set_position overlay 0,0",
                                                                  "set_always_on_top overlay true",
                                                                  "show_still overlay 100x80 dim 0.45", "show overlay",
                                                                  "set_focus overlay"}));
  // A late ready report shows nothing more.
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  EXPECT_EQ(h.shell.count("show overlay"), 1u);
  // Only one fallback sleep was ever asked for.
  EXPECT_EQ(h.sleeper->requested(), std::vector<std::chrono::milliseconds>{kFallback});
}

TEST_F(Overlay, AnEarlierFallbackLeavesTheNextFrameToItsOwn) {
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  // Cancelling ends the first capture and frees the busy flag, so the next start is accepted while
  // the first fallback still sleeps.
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  start_capture(h.app, CaptureMode::Region);
  // Two sleepers are now blocked on 700 ms: the first capture's and the second's.
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 2, 10s));
  // The first frame's fallback wakes first and shows nothing: the new
  // frame's page may not have it yet.
  h.sleeper->release_oldest(kFallback);
  // Returns once at most one worker remains, that is, once the woken first fallback has returned.
  ASSERT_TRUE(h.services.workers->wait_until_at_most(1, 10s));
  EXPECT_EQ(h.shell.count("show overlay"), 0u);
  EXPECT_EQ(count_lines("WARN vexlo_lib overlay did not report ready; showing it anyway"), 0u);
  // Its own fallback shows it.
  h.sleeper->release(kFallback);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("WARN vexlo_lib overlay did not report ready; showing it anyway"), 1u);
  EXPECT_EQ(h.shell.count("show overlay"), 1u);
  // The second capture still has its overlay open, so the flag stays set.
  EXPECT_TRUE(h.app->state.capture_busy.load());
}

TEST_F(Overlay, AnEarlierFallbackWakingWhileTheNextFrameIsMadeShowsNothing) {
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  // Holding set_size stops the second capture after it has grabbed its frame but before it lays
  // the overlay out.
  h.shell.hold_calls("set_size overlay");
  start_capture(h.app, CaptureMode::Region);
  // Two set_size calls are counted because the cancelled capture made the first one.
  ASSERT_TRUE(h.shell.wait_for_calls("set_size overlay", 2, 10s));
  // The new frame is grabbed but not yet laid out, let alone loaded.
  h.sleeper->release(kFallback);
  // The first fallback has returned without showing the new capture's overlay.
  ASSERT_TRUE(h.services.workers->wait_until_at_most(1, 10s));
  EXPECT_EQ(h.shell.count("show overlay"), 0u);
  EXPECT_EQ(count_lines("WARN vexlo_lib overlay did not report ready; showing it anyway"), 0u);
  // Letting the held call go lets the second capture lay out and run its own fallback, which shows
  // the overlay exactly once.
  h.shell.release_calls();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.count("show overlay"), 1u);
}

TEST_F(Overlay, AReadyReportAfterTheOverlayEndedShowsNothing) {
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  // The report comes after cancel has hidden the overlay, so it must not bring the window back.
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  EXPECT_EQ(h.shell.count("show overlay"), 0u);
  EXPECT_FALSE(h.app->state.overlay_shown.load());
  EXPECT_FALSE(h.shell.window_state("overlay")->visible);
  // Lets the parked fallback finish so its worker ends with the test.
  h.sleeper->release(kFallback);
}

TEST_F(Overlay, TwoQuickPressesStartOneCapture) {
  h.sleeper->hold(kFallback);
  h.shell.press("PrintScreen");
  h.shell.press("PrintScreen");
  // Both presses log a request, but only the first gets past the busy flag to the fallback.
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  EXPECT_EQ(h.log_lines(), (std::vector<std::string>{"INFO vexlo_lib capture requested: Region",
                                                     "INFO vexlo_lib capture requested: Region",
                                                     "INFO vexlo_lib a capture is already in flight; ignoring"}));
  // Exactly one grabber was made, so the ignored press never touched the screen.
  EXPECT_EQ(h.desktop->grabbers_made, 1);
}

TEST_F(Overlay, AnAllScreensShotFreesTheFlagBeforeItIsDelivered) {
  h.shell.hold_calls("set_image");  // the first delivery stops at the clipboard
  start_capture(h.app, CaptureMode::Full);
  // The first capture is parked inside delivery, on its clipboard call.
  ASSERT_TRUE(h.shell.wait_for_call("set_image", 10s));
  // A full capture clears the flag once it has grabbed, before it delivers, so a slow delivery
  // does not block the next shot.
  EXPECT_FALSE(h.app->state.capture_busy.load());
  start_capture(h.app, CaptureMode::Full);  // accepted at once
  EXPECT_EQ(count_lines("INFO vexlo_lib capture requested: Full"), 2u);
  EXPECT_EQ(count_lines("INFO vexlo_lib a capture is already in flight; ignoring"), 0u);
  h.shell.release_calls();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("INFO vexlo_lib capture requested: Full"), 2u);
  EXPECT_EQ(count_lines("INFO vexlo_lib a capture is already in flight; ignoring"), 0u);
  // Once released, both shots reach the clipboard; a width of 100 is the whole desktop.
  EXPECT_EQ(h.shell.clipboard_images().size(), 2u);
  EXPECT_EQ(h.shell.clipboard_images()[0].width, 100u);
}

TEST_F(Overlay, ThisScreenShootsTheMonitorUnderThePointer) {
  // 60.9,10.2 truncates to 60,10, which lies on the right monitor (x 50 to 99), so the shot is 50
  // wide and entirely blue.
  h.shell.cursor = CursorPosition{60.9, 10.2};
  start_capture(h.app, CaptureMode::Screen);
  ASSERT_TRUE(h.wait_idle());
  auto shot = test::decode_image_file(h.shots / "shot.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 50u);
  EXPECT_TRUE(test::all_of(*shot, {0, 0, 255, 255}));
  // Screen captures open no overlay and leave the flag clear when done.
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Overlay, WithoutAPointerPositionThisScreenShootsTheMonitorAtTheOrigin) {
  h.shell.cursor.reset();
  // With no position and a failing query, the error text goes into the warning and point 0,0 is
  // used, which lies on the red left monitor.
  h.shell.fail_on("cursor_position", "XQueryPointer failed");
  start_capture(h.app, CaptureMode::Screen);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("WARN vexlo_lib no cursor position (XQueryPointer failed); falling back to the virtual origin"),
            1u);
  auto shot = test::decode_image_file(h.shots / "shot.png");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(test::all_of(*shot, {255, 0, 0, 255}));
}

TEST_F(Overlay, AMissingOverlayWindowFailsTheCaptureAndFreesTheFlag) {
  // With no overlay window the region capture fails before anything is shown.
  h.shell.remove_window("overlay");
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("ERROR vexlo_lib capture failed: the overlay window is missing"), 1u);
  const auto notes = h.shell.events("vexlo://note");
  ASSERT_EQ(notes.size(), 1u);
  // The note goes to the target "*" rather than to the overlay, which no longer exists.
  EXPECT_EQ(notes[0].target, "*");
  EXPECT_EQ(notes[0].payload, "Capture failed: the overlay window is missing");
  EXPECT_FALSE(h.app->state.capture_busy.load());

  // overlay_ready finds no window: nothing happens.
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  EXPECT_FALSE(h.app->state.overlay_shown.load());

  // A new capture is accepted.
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("INFO vexlo_lib a capture is already in flight; ignoring"), 0u);
  EXPECT_EQ(count_lines("ERROR vexlo_lib capture failed: the overlay window is missing"), 2u);
}

TEST_F(Overlay, AFailedWindowOperationEndsTheCaptureBeforeAnythingShows) {
  // The failing set_position comes before the always-on-top call, the still and the frame event,
  // so none of those run.
  h.shell.fail_on("set_position overlay", "the window manager refused");
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("ERROR vexlo_lib capture failed: the window manager refused"), 1u);
  EXPECT_EQ(h.shell.count("set_always_on_top"), 0u);
  EXPECT_EQ(h.shell.count("show_still"), 0u);
  EXPECT_EQ(h.shell.count("emit_to"), 0u);
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Overlay, AFailureAfterTheStillShowedTakesTheStillAway) {
  // The frame event fails after the still was shown, so the still must be taken down again.
  h.shell.fail_on("emit_to overlay", "the page is gone");
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("ERROR vexlo_lib capture failed: the page is gone"), 1u);
  EXPECT_EQ(h.shell.calls_starting("show_still"), std::vector<std::string>{"show_still overlay 100x80 dim 0.45"});
  const auto calls = h.shell.calls();
  const auto hidden = std::find(calls.begin(), calls.end(), "hide overlay");
  ASSERT_NE(hidden, calls.end());
  // The hide comes directly after the failed event, with no other window call between them.
  EXPECT_EQ(*std::prev(hidden), R"(emit_to overlay vexlo://frame {"dim":0.45,"height":80,"record":false,"width":100})");
  EXPECT_FALSE(h.shell.window_state("overlay")->still);
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Overlay, WithoutStillsTheOverlayWaitsForItsPageAsBefore) {
  // A shell without stills gets no show_still, and therefore no hide to undo one; the overlay
  // stays hidden until the page is ready.
  h.shell.has_stills = false;
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  EXPECT_EQ(h.shell.count("show_still"), 0u);
  EXPECT_EQ(h.shell.count("hide"), 0u);
  EXPECT_FALSE(h.shell.window_state("overlay")->visible);
  EXPECT_TRUE(h.shell.invoke("overlay_ready", {}, "overlay").ok);
  // Without a still, the ready report alone brings the show and the focus.
  EXPECT_EQ(h.shell.calls_starting("s"),
            (std::vector<std::string>{"set_size overlay 100x80", "set_position overlay 0,0",
                                      "set_always_on_top overlay true", "show overlay", "set_focus overlay"}));
  h.sleeper->release(kFallback);
}

TEST_F(Overlay, HidingTheOverlayTakesTheStillAway) {
  h.sleeper->hold(kFallback);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, 1, 10s));
  ASSERT_TRUE(h.shell.window_state("overlay")->still);
  // Cancelling hides the overlay, which drops the still with it, and ends the capture.
  ASSERT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
  EXPECT_FALSE(h.shell.window_state("overlay")->still);
  EXPECT_FALSE(h.app->state.capture_busy.load());
  h.sleeper->release(kFallback);
}

TEST_F(Overlay, AGrabFailureIsLoggedAndNoted) {
  // Listing the monitors fails; its message is logged and sent to the pages as a note.
  h.desktop->list_failure = "display driver gone";
  start_capture(h.app, CaptureMode::Full);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(count_lines("ERROR vexlo_lib capture failed: display driver gone"), 1u);
  EXPECT_EQ(h.shell.events("vexlo://note").at(0).payload, "Capture failed: display driver gone");
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

TEST_F(Overlay, ANegativeOriginPlacesTheOverlayThere) {
  h.desktop->monitors.clear();
  // The bounding box of -50,-20 (50x40) and 0,0 (30x40) runs from x -50 to 30 and from y -20 to
  // 40, so it is 80x60 at -50,-20.
  h.desktop->add_monitor(-50, -20, 50, 40, 0, 255, 0);
  h.desktop->add_monitor(0, 0, 30, 40, 0, 0, 255);
  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  // set_focus appears because the sleep is not held, so the fallback ran and showed the overlay.
  EXPECT_EQ(h.shell.calls_starting("set_"), (std::vector<std::string>{"set_size overlay 80x60",
                                                                     "set_position overlay -50,-20",
                                                                     "set_always_on_top overlay true",
                                                                     "set_focus overlay"}));
  // overlay_origin reports the same top-left while the frame is held.
  EXPECT_EQ(overlay_origin(*h.app), (std::pair<int32_t, int32_t>{-50, -20}));
}

TEST_F(Overlay, TheSchemeAnswers404WithoutAFrame) {
  // Before any capture the scheme has no frame: it answers 404 with no headers and an empty body.
  SchemeResponse response = h.shell.request_scheme("vexlo://localhost/frame?t=1");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_TRUE(response.body.empty());

  start_capture(h.app, CaptureMode::Region);
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.shell.request_scheme("vexlo://localhost/frame?t=2").status, 200);
  // hide_overlay ends the capture: it drops the frame, hides the window and clears both flags.
  hide_overlay(*h.app);
  response = h.shell.request_scheme("vexlo://localhost/frame?t=3");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(h.shell.window_state("overlay")->visible);
  EXPECT_FALSE(h.app->state.overlay_shown.load());
  EXPECT_FALSE(h.app->state.capture_busy.load());
}

// Lets `count` threads go on together once all have arrived. (Not
// std::barrier: MinGW's libstdc++ builds it on its own atomic wait, which
// can miss a wake-up and hang the test under Wine.)
class StartGate {
 public:
  // The gate is single-use: the count only goes down and is never reset.
  explicit StartGate(int count) : waiting_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    // The count is lowered under the lock. The last thread to arrive wakes the others and goes on
    // without waiting; earlier ones wait on the predicate, which also absorbs spurious wake-ups.
    if (--waiting_ == 0) {
      all_here_.notify_all();
      return;
    }
    all_here_.wait(lock, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  // How many threads have yet to arrive.
  int waiting_;
};

TEST_F(Overlay, ExactlyOneOfManyRacingRequestsWins) {
  h.sleeper->hold(kFallback);
  // Eight threads go at once, half starting region captures and half toggling recording. Both
  // paths share the busy flag, so in each round one wins and seven log the ignore line.
  constexpr int kRacers = 8;
  for (int round = 0; round < 5; ++round) {
    // This frees the flag the previous round's winner left set; in the first round there is
    // nothing to hide.
    hide_overlay(*h.app);
    // Only log lines from this round are counted.
    const size_t lines_before = h.log_lines().size();
    StartGate start(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        start.arrive_and_wait();
        if (i % 2 == 0) {
          start_capture(h.app, CaptureMode::Region);
        } else {
          toggle_recording(h.app);
        }
      });
    }
    for (std::thread& racer : racers) racer.join();
    const auto lines = h.log_lines();
    const auto ignored = std::count(lines.begin() + static_cast<long>(lines_before), lines.end(),
                                    "INFO vexlo_lib a capture is already in flight; ignoring");
    EXPECT_EQ(ignored, kRacers - 1) << "round " << round;
    EXPECT_TRUE(h.app->state.capture_busy.load());
    // Held fallbacks never return, so each round's winner adds one more blocked sleeper: round r
    // expects r + 1.
    ASSERT_TRUE(h.sleeper->wait_until_blocked(kFallback, static_cast<size_t>(round) + 1, 10s));
  }
}

// The page puts its hint on the monitor under the pointer; where the
// pointer is not known, nothing is said and the hint goes where it went.
TEST_F(Overlay, TheFrameNamesTheMonitorUnderThePointer) {
  struct Case {
    std::optional<CursorPosition> cursor;
    const char* frame;
  };
  // 60.7,10 lies on the right monitor at x 50. 0,79 is the bottom-left pixel, still inside the
  // left monitor because row 79 is its last. With no cursor the frame carries no monitor key.
  const Case cases[] = {
      {CursorPosition{60.7, 10}, R"({"dim":0.45,"height":80,"monitor":{"height":80,"width":50,"x":50,"y":0},"record":false,"width":100})"},
      {CursorPosition{0, 79}, R"({"dim":0.45,"height":80,"monitor":{"height":80,"width":50,"x":0,"y":0},"record":false,"width":100})"},
      {std::nullopt, R"({"dim":0.45,"height":80,"record":false,"width":100})"},
  };
  for (const Case& c : cases) {
    h.shell.cursor = c.cursor;
    h.shell.clear_calls();
    // Each round presses the key, waits for the frame event, compares it with frame_meta, then
    // cancels and waits for idle so the next press is accepted.
    h.shell.press("PrintScreen");
    ASSERT_TRUE(h.shell.wait_for_call("emit_to overlay", 10s));
    EXPECT_EQ(h.shell.calls_starting("emit_to overlay"), std::vector<std::string>{std::string("emit_to overlay vexlo://frame ") + c.frame});
    const CommandAnswer meta = h.shell.invoke("frame_meta", {}, "overlay");
    // frame_meta answers the same JSON that the event carried.
    EXPECT_EQ(json(meta.value).dump(), c.frame);
    EXPECT_TRUE(h.shell.invoke("overlay_cancel", {}, "overlay").ok);
    ASSERT_TRUE(h.wait_idle());
  }
}

TEST(CursorCoordinate, TruncatesTowardZeroAndSaturates) {
  // Values are truncated toward zero (1.9 gives 1, -1.9 gives -1). NaN gives 0, and values past
  // the int32 range, infinity included, clamp to its limits.
  const std::pair<double, int32_t> cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e10, std::numeric_limits<int32_t>::max()},
      {-1e10, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(cursor_coordinate(value), expected) << value;
}

TEST(CaptureModes, TextAndLogForms) {
  EXPECT_EQ(capture_mode_text(CaptureMode::Screen), "screen");
  EXPECT_EQ(capture_mode_log_form(CaptureMode::Full), "Full");
  EXPECT_EQ(capture_mode_from_text("screen"), CaptureMode::Screen);
  // Parsing is case-sensitive: "Screen" is not a known text and falls back to Region.
  EXPECT_EQ(capture_mode_from_text("Screen"), CaptureMode::Region);
}

}  // namespace
}  // namespace vexlo
