#include "window/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/trace.h"

namespace corvane::desktop {

namespace {

constexpr const char* kIndicatorId = "corvane";
constexpr const char* kItemIdKey = "corvane-tray-item";

}  // namespace

struct TrayIndicator::Widgets {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our own reference to the indicator's one menu
  AppControl* loop = nullptr;
  std::function<void(std::string_view)> on_item;

  ~Widgets() {
    if (menu) g_object_unref(menu);
    if (indicator) g_object_unref(indicator);
  }

  static void activated(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (!id) {
      trace("tray quit");
      self->loop->quit();
      return;
    }
    trace(std::string("tray item ") + id);
    if (self->on_item) self->on_item(id);
  }

  GtkWidget* item_for(const TrayItem& item) {
    if (item.kind == TrayItem::Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    if (item.kind == TrayItem::Kind::Action) {
      g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    }
    g_signal_connect(widget, "activate", G_CALLBACK(&Widgets::activated), this);
    return widget;
  }
};

std::expected<std::unique_ptr<TrayIndicator>, std::string> TrayIndicator::create(
    const std::filesystem::path& icon, AppControl& loop, std::function<void(std::string_view id)> on_item) {
  auto widgets = std::make_unique<Widgets>();
  widgets->indicator = app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!widgets->indicator) return std::unexpected(std::string("cannot create the tray indicator"));
  widgets->loop = &loop;
  widgets->on_item = std::move(on_item);
  widgets->menu = gtk_menu_new();
  g_object_ref_sink(widgets->menu);
  app_indicator_set_menu(widgets->indicator, GTK_MENU(widgets->menu));
  app_indicator_set_status(widgets->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIndicator>(new TrayIndicator(std::move(widgets)));
}

TrayIndicator::TrayIndicator(std::unique_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}

TrayIndicator::~TrayIndicator() = default;

void TrayIndicator::show(const TrayModel& model) {
  // The indicator keeps the one menu it was given and follows changes of its items, so the items
  // are replaced in place rather than the menu.
  GtkContainer* menu = GTK_CONTAINER(widgets_->menu);
  GList* old_items = gtk_container_get_children(menu);
  for (GList* item = old_items; item; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_list_free(old_items);
  for (const TrayItem& item : model.items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(widgets_->menu), widgets_->item_for(item));
  }
  gtk_widget_show_all(widgets_->menu);
  app_indicator_set_title(widgets_->indicator, model.title.c_str());
  trace("tray shown " + model.title);
}

}  // namespace corvane::desktop
