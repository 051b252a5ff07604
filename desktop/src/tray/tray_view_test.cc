/*
 * Checks that the tray shows the current mode at once and that later changes are drawn by the
 * loop's thread. Worker threads set the mode, the fake loop holds the posted redraws, and the
 * test's own thread plays the window's by running them.
 */
#include "tray/tray_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace corvane::desktop {
namespace {

// A loop whose posted tasks wait until the test runs them, as the window's thread would.
class QueuedLoop : public AppControl {
 public:
  void watch_readable(int, std::function<void()>) override {}
  void post(std::function<void()> task) override {
    // Tasks are posted from worker threads while the test's thread takes them out, so the queue
    // needs the lock.
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  void run() override {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        // Returns once the queue is empty instead of waiting for more, so the test can go on.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock; a task that posts another would otherwise block on the mutex.
      task();
    }
  }
  void quit() override {}

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

class TitleView : public TrayView {
 public:
  void show(const TrayModel& model) override {
    EXPECT_EQ(std::this_thread::get_id(), window_thread);
    titles.push_back(model.title);
    last = model;
  }
  std::thread::id window_thread = std::this_thread::get_id();
  std::vector<std::string> titles;
  TrayModel last;
};

TEST(TrayViewTest, ShowsTheInitialModeThenEverySetOfItOnTheWindowsThread) {
  ServiceModeSlot mode;
  QueuedLoop loop;
  TitleView view;
  keep_tray_current(mode, loop, view);
  EXPECT_EQ(view.titles, std::vector<std::string>{"Corvane - embedded"});  // built before detection

  // The start-up's detection, then the hand-over to the daemon, each from a worker.
  std::thread([&] { mode.set(ServiceMode::Embedded); }).join();
  std::thread([&] { mode.set(ServiceMode::External); }).join();
  EXPECT_EQ(view.titles.size(), 1u) << "nothing is drawn off the window's thread";
  loop.run();
  // Setting the same mode again still causes a redraw, hence "embedded" twice.
  EXPECT_EQ(view.titles, (std::vector<std::string>{"Corvane - embedded", "Corvane - embedded", "Corvane - external"}));
  EXPECT_EQ(view.last, tray_model(ServiceMode::External));
}

// A single title proves that the earlier set() is not replayed as a second redraw.
TEST(TrayViewTest, AModeSetBeforeTheTrayIsBuiltIsShownAtOnce) {
  ServiceModeSlot mode;
  mode.set(ServiceMode::External);
  QueuedLoop loop;
  TitleView view;
  keep_tray_current(mode, loop, view);
  loop.run();
  EXPECT_EQ(view.titles, std::vector<std::string>{"Corvane - external"});
}

}  // namespace
}  // namespace corvane::desktop
