// Baseline for the whole-program benches: a bare WebKitGTK window of the same size showing one
// static page with the same background as the program's page.
//
//   qm-bare-webkit [COLOUR] [--no-gpu] [--tick]
//
// --no-gpu paints as the program does on a machine without a GPU (acceleration policy "never",
// Skia's CPU buffers); without it WebKit's defaults apply. --tick changes one number on the page
// every 2 s, as often as the program polls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* colour = "#e8eef0";
  bool no_gpu = false, tick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-gpu") == 0)
      no_gpu = true;
    else if (std::strcmp(argv[i], "--tick") == 0)
      tick = true;
    else
      colour = argv[i];
  }
  if (no_gpu) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "QuellMar");
  gtk_window_set_default_size(GTK_WINDOW(win), 1040, 820);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  if (no_gpu) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(win), view);
  const char* script =
      tick ? "<script>let n=0;setInterval(()=>{document.getElementById('n').textContent=++n},2000)"
             "</script>"
           : "";
  gchar* html = g_strdup_printf(
      "<!doctype html><html><head><meta charset='utf-8'><title>QuellMar</title></head>"
      "<body style='margin:0;height:100vh;background:%s;font:13px "
      "sans-serif'>QuellMar <span id='n'></span>%s</body></html>",
      colour, script);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  g_free(html);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
