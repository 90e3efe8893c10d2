// The floor for the window's start-up: a do-nothing GTK 3 + WebKitGTK 4.1 window with no assets,
// no bridge and no application code, whose page paints 1,000 plain gradient cards. It prints, in
// ms since main(), when its page's first script ran and when the frame with the cards was painted,
// then stays open until it is ended, as the app does: the screen probe sees the frame only once it
// has reached the screen. bench/startup_floor.sh runs it beside the app.
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double started_ms;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// The page reports its steps through its title.
static void on_title(WebKitWebView* view, GParamSpec* property, gpointer data) {
    (void)property;
    (void)data;
    const char* title = webkit_web_view_get_title(view);
    if (title && *title) {
        printf("%s at %.0f ms\n", title, now_ms() - started_ms);
        fflush(stdout);
    }
}

static const char page[] =
    "<!doctype html><html><body><script>document.title = 'first script';"
    "let s = '';"
    "for (let i = 0; i < 1000; i++) s += '<div style=\"display:inline-block;width:200px;height:100px;"
    "margin:4px;border-radius:16px;background:linear-gradient(135deg,#38f,#a3f);color:#fff\">card '"
    " + i + '</div>';"
    "document.body.innerHTML = s;"
    "requestAnimationFrame(() => requestAnimationFrame(() => { document.title = 'painted'; }));"
    "</script></body></html>";

int main(int argc, char** argv) {
    started_ms = now_ms();
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
    gtk_main();
    return 0;
}
