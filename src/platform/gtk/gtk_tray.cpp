#include "platform/gtk/gtk_tray.h"

// The indicator library marks itself deprecated in favour of a GLib-only successor that Debian 12
// does not ship.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <gtk/gtk.h>

#include <cstdio>
#include <map>

#include "platform/gtk/gobject_ptr.h"
#include "util/files.h"

namespace purrlo::platform {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct Tray::Native {
  GObjectPtr<AppIndicator> indicator;
  GtkWidget* menu = nullptr;  // owned through the reference sunk below
  std::vector<std::unique_ptr<std::string>> item_ids;
  // Check items by id, with their handler, so a change from our side runs no handler.
  struct CheckItem {
    GtkWidget* widget;
    gulong handler;
  };
  std::map<std::string, CheckItem, std::less<>> check_items;

  ~Native() {
    if (menu)
      g_object_unref(menu);
  }
};

namespace {

struct ItemLink {
  Tray* tray;
  const std::string* id;
  const TrayHandlers* handlers;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  if (link->handlers->menu_item)
    link->handlers->menu_item(*link->id);
}

// Whether a status-notifier host is listening on the session bus. Without one the indicator shows
// nowhere (and there is no left-click report in any case: hosts open the menu instead).
bool tray_host_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  return has_owner;
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(const TrayDefinition& definition, TrayHandlers handlers,
                                           const std::filesystem::path& icon_folder,
                                           const std::string& application_id) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->handlers_ = std::move(handlers);
  tray->native_ = std::make_unique<Native>();

  // Without a host the indicator's fallback code crashes now and then; there is nothing to show.
  if (!tray_host_present()) {
    std::fprintf(stderr,
                 "Purrlo: no tray host on this desktop; the pet runs without a tray icon\n");
    std::fflush(stderr);
    return tray;
  }
  const std::string icon_name = "purrlo-tray";
  if (!definition.icon_png.empty()) {
    if (auto written = util::write_file(icon_folder / (icon_name + ".png"), definition.icon_png);
        !written)
      return util::fail("tray icon: " + written.error());
  }
  AppIndicator* indicator = app_indicator_new(
      application_id.c_str(),
      definition.icon_png.empty() ? "application-x-executable" : icon_name.c_str(),
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator)
    return util::fail("tray icon could not be created");
  tray->native_->indicator = adopt(indicator);
  if (!definition.icon_png.empty())
    app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
  // Hosts show the title as the tooltip (the indicator protocol has no tooltip of its own) and the
  // label beside the icon.
  app_indicator_set_title(indicator, definition.title.c_str());
  app_indicator_set_label(indicator, definition.title.c_str(), definition.title.c_str());

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  tray->native_->menu = menu;
  for (const auto& item : definition.items) {
    GtkWidget* widget = nullptr;
    if (item.id.empty()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                            : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.checked)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
      auto& id = tray->native_->item_ids.emplace_back(std::make_unique<std::string>(item.id));
      const gulong handler = g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_item_activated),
          new ItemLink{tray.get(), id.get(), &tray->handlers_},
          [](gpointer link, GClosure*) { delete static_cast<ItemLink*>(link); }, GConnectFlags{});
      if (item.checked)
        tray->native_->check_items[item.id] = {widget, handler};
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() = default;

void Tray::set_checked(std::string_view item_id, bool checked) {
  const auto found = native_->check_items.find(item_id);
  if (found == native_->check_items.end())
    return;
  auto* item = GTK_CHECK_MENU_ITEM(found->second.widget);
  g_signal_handler_block(item, found->second.handler);
  gtk_check_menu_item_set_active(item, checked);
  g_signal_handler_unblock(item, found->second.handler);
}

#pragma GCC diagnostic pop

}  // namespace purrlo::platform
