// Baseline for the start-up measurement: a bare WebKitGTK window of the same size showing one
// static page with the same background as the program's page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "QuellMar");
  gtk_window_set_default_size(GTK_WINDOW(win), 1040, 820);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  const char* colour = argc > 1 ? argv[1] : "#e8eef0";
  gchar* html = g_strdup_printf(
      "<!doctype html><html><head><meta charset='utf-8'><title>QuellMar</title></head>"
      "<body style='margin:0;height:100vh;background:%s;font:13px "
      "sans-serif'>QuellMar</body></html>",
      colour);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  g_free(html);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
