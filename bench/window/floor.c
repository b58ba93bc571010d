/* The floor of the window's memory and first paint: the smallest WebKitGTK
 * window that loads a page, with the engine settings the program gives its
 * own window (the page drawn on the CPU, the document-viewer cache model),
 * so that the ratio shows what the program adds, not what it leaves out.
 * Usage: floor <address> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 779);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  const char* gpu = g_getenv("CORVEX_WEBVIEW_GPU");
  if (!gpu || g_strcmp0(gpu, "1") != 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_maximize(GTK_WINDOW(win));
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
