/*
 * Checks the menu for both modes by flattening each model into one text line per item, so that a
 * missing, added or moved item shows up as a plain difference between two lists.
 */
#include "tray/tray_menu.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

using ItemKind = TrayItem::Kind;

// One line per item: "{id} {label}" for an action ("(off)" after a disabled one), "-" for a
// separator, "quit {label}" for the quit item.
std::vector<std::string> lines(const TrayModel& model) {
  std::vector<std::string> out;
  for (const TrayItem& item : model.items) {
    if (item.kind == ItemKind::Separator) {
      // The line "-" would hide a stray id or label, so both are checked before they are dropped.
      EXPECT_TRUE(item.id.empty() && item.label.empty());
      out.push_back("-");
    } else if (item.kind == ItemKind::Quit) {
      // The quit item's line has no room for an id, so an unexpected one has to be caught here.
      EXPECT_TRUE(item.id.empty());
      out.push_back("quit " + item.label + (item.enabled ? "" : " (off)"));
    } else {
      out.push_back(item.id + " " + item.label + (item.enabled ? "" : " (off)"));
    }
  }
  return out;
}

TEST(TrayModelTest, ItemsTitleAndOrderFollowTheMode) {
  struct Case {
    ServiceMode mode;
    std::string title;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {ServiceMode::Embedded,
       "Corvane - embedded",
       {"mode_indicator Mode: Embedded ⚡ (off)", "-", "install_service Install as Service", "-",
        "show_window Show Window", "check_updates Check for Updates", "-", "quit Quit"}},
      {ServiceMode::External,
       "Corvane - external",
       {"mode_indicator Mode: External 🔗 (off)", "-", "start_service Start Service", "stop_service Stop Service",
        "uninstall_service Uninstall Service", "-", "show_window Show Window", "check_updates Check for Updates", "-",
        "quit Quit"}},
  };
  for (const Case& c : cases) {
    const TrayModel model = tray_model(c.mode);
    EXPECT_EQ(model.title, c.title);
    // The title names the mode in a failure message, since both rows run through the same loop.
    EXPECT_EQ(lines(model), c.items) << c.title;
  }
}

}  // namespace
}  // namespace corvane::desktop
