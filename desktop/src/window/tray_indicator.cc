#include "window/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/trace.h"

namespace corvane::desktop {

namespace {

constexpr const char* kIndicatorId = "corvane";
constexpr const char* kItemIdKey = "corvane-tray-item";
// The name under which a desktop's panel takes the registrations of status-notifier items.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long after the panel's watcher appears the indicator must be connected to it.
constexpr guint kRegisteredWithinSeconds = 3;
// How often an indicator that never connected is made again while the same watcher stays.
constexpr int kMaxRemakes = 3;

}  // namespace

// The indicator library asks for the session bus and watches for the panel's watcher at once, and
// acts on the watcher only if the bus has come first: when the watcher's answer wins that race the
// indicator never registers, and the panel shows no icon. So the bus is connected before the
// indicator is made (its request then finds it ready), and an indicator still not connected a
// while after the watcher appeared is made again.
struct TrayIndicator::Widgets {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;       // our own reference to the indicator's one menu
  GDBusConnection* bus = nullptr;  // the session bus; none without one (the indicator then falls back)
  guint watch = 0;
  guint check = 0;
  int remakes = 0;
  std::filesystem::path icon;
  std::string title;
  AppControl* loop = nullptr;
  std::function<void(std::string_view)> on_item;

  ~Widgets() {
    if (check) g_source_remove(check);
    if (watch) g_bus_unwatch_name(watch);
    if (menu) g_object_unref(menu);
    if (indicator) g_object_unref(indicator);
    if (bus) g_object_unref(bus);
  }

  // A new indicator in place of the current one, showing the menu, and the title once there is one.
  // The current one is disposed first, which takes its objects off the bus (the new one exports
  // them at the same paths): the library may hold references to it that it never gives back, such
  // as one for an answer that never comes.
  bool make_indicator() {
    if (indicator) {
      g_object_run_dispose(G_OBJECT(indicator));
      g_object_unref(indicator);
    }
    indicator = app_indicator_new(kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return false;
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (!title.empty()) app_indicator_set_title(indicator, title.c_str());
    return true;
  }

  void watch_for_the_watcher() {
    if (!bus) return;
    watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Widgets::watcher_appeared,
                                           &Widgets::watcher_vanished, this, nullptr);
  }

  void stop_checking() {
    if (check) g_source_remove(check);
    check = 0;
  }

  void check_later() {
    stop_checking();
    check = g_timeout_add_seconds(kRegisteredWithinSeconds, &Widgets::check_connected, this);
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    self->remakes = 0;
    self->check_later();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<Widgets*>(data)->stop_checking();
  }

  static gboolean check_connected(gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    self->check = 0;
    gboolean connected = FALSE;
    if (self->indicator) g_object_get(self->indicator, "connected", &connected, nullptr);
    if (connected || self->remakes >= kMaxRemakes) return G_SOURCE_REMOVE;
    ++self->remakes;
    trace("tray indicator made again");
    if (self->make_indicator()) self->check_later();
    return G_SOURCE_REMOVE;
  }

  // The quit comes as a call of the panel over the bus, and the application ends as soon as the
  // loop does: the answer to that call goes out first (a panel would otherwise see the call fail).
  static gboolean quit_after_answer(gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    if (self->bus) g_dbus_connection_flush_sync(self->bus, nullptr, nullptr);
    self->loop->quit();
    return G_SOURCE_REMOVE;
  }

  static void activated(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (!id) {
      trace("tray quit");
      g_idle_add(&Widgets::quit_after_answer, self);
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
  widgets->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  widgets->icon = icon;
  widgets->loop = &loop;
  widgets->on_item = std::move(on_item);
  widgets->menu = gtk_menu_new();
  g_object_ref_sink(widgets->menu);
  if (!widgets->make_indicator()) return std::unexpected(std::string("cannot create the tray indicator"));
  widgets->watch_for_the_watcher();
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
  widgets_->title = model.title;
  if (widgets_->indicator) app_indicator_set_title(widgets_->indicator, model.title.c_str());
  trace("tray shown " + model.title);
}

}  // namespace corvane::desktop
