// The tray icon: an application indicator (StatusNotifier, over D-Bus) where the desktop has an
// indicator host, else an icon in an XEmbed system tray. The indicator library makes that fallback icon
// itself, but names it after it is already on screen, which makes GTK rebuild the icon's window in the
// middle of its first configure and print a Gdk-CRITICAL at every start beside such a tray. Our
// indicator type makes the fallback icon itself, without renaming it.
#include <libayatana-appindicator/app-indicator-enum-types.h>

#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// GtkStatusIcon is the XEmbed tray icon of GTK 3; it is deprecated only in favour of indicators.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_indicator_state(AppIndicator* indicator, GtkStatusIcon* icon) {
  const char* image = app_indicator_get_icon(indicator);
  if (image && g_file_test(image, G_FILE_TEST_EXISTS))
    gtk_status_icon_set_from_file(icon, image);
  else if (image && *image)
    gtk_status_icon_set_from_icon_name(icon, image);
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_indicator_changed(AppIndicator* indicator, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void on_indicator_status(AppIndicator* indicator, const char*, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

// Either button opens the menu, as clicking an indicator does.
void pop_up_menu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_icon_activate(GtkStatusIcon*, gpointer indicator) { pop_up_menu(APP_INDICATOR(indicator)); }

void on_icon_menu(GtkStatusIcon*, guint, guint, gpointer indicator) { pop_up_menu(APP_INDICATOR(indicator)); }

GtkStatusIcon* make_fallback_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  show_indicator_state(indicator, icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_indicator_changed), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_indicator_status), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu), indicator);
  return icon;
}

// An indicator host appeared after all: the indicator takes over from the icon.
void drop_fallback_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(gpointer klass, gpointer) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = make_fallback_icon;
  indicator_class->unfallback = drop_fallback_icon;
}

GType tray_indicator_type() {
  static const GType type = [] {
    GTypeQuery parent{};
    g_type_query(APP_INDICATOR_TYPE, &parent);
    return g_type_register_static_simple(APP_INDICATOR_TYPE, "KovTrayIndicator", guint(parent.class_size),
                                         tray_indicator_class_init, guint(parent.instance_size), nullptr,
                                         GTypeFlags(0));
  }();
  return type;
}

}  // namespace

AppIndicator* make_tray_indicator(const char* id, const char* icon_path) {
  // The category property takes the enumeration's nick.
  auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  auto* indicator =
      static_cast<GObject*>(g_object_new(tray_indicator_type(), "id", id, "category",
                                         category ? category->value_nick : nullptr, "icon-name", icon_path, nullptr));
  g_type_class_unref(categories);
  return APP_INDICATOR(indicator);
}

}  // namespace kov::desktop
