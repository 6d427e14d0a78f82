// The baseline of the ready-window figure: the least a GTK3 + WebKitGTK 4.1
// program does to show a local page. One window with one web view on an
// ephemeral, sandboxed web context, a custom scheme that serves a static
// page from memory (an HTML file, one stylesheet and one module script,
// padded to the sizes given, so the page is as large as the program's), and
// a script message handler that the page's script calls as soon as it runs.
//
//   bare_webview HTML_BYTES CSS_BYTES JS_BYTES
//
// prints "ready UNIX_SECONDS" (the wall clock when the call arrived, to the
// microsecond) and quits; bench/ready.sh compares that with the program's
// own first call from its page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string html_page, css_page, js_page;

// text padded with a comment of the language up to n bytes.
std::string Padded(std::string text, size_t n, const char* open, const char* close) {
  size_t frame = std::string(open).size() + std::string(close).size() + 1;
  if (text.size() + frame < n) text += "\n" + std::string(open) + std::string(n - text.size() - frame, 'x') + close;
  return text;
}

void Serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string* body = &html_page;
  const char* type = "text/html";
  if (path == "/style.css") {
    body = &css_page;
    type = "text/css";
  } else if (path == "/main.js") {
    body = &js_page;
    type = "text/javascript";
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer app) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("ready %.6f\n", std::chrono::duration<double>(now).count());
  std::fflush(stdout);
  g_application_quit(G_APPLICATION(app));
}

void Activate(GtkApplication* app, gpointer) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bench", Serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(OnMessage), app);
  webkit_user_content_manager_register_script_message_handler(content, "bench");

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 740);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_webview HTML_BYTES CSS_BYTES JS_BYTES\n");
    return 2;
  }
  html_page = Padded(
      "<!doctype html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Kavelo</title>\n"
      "<link rel=\"stylesheet\" href=\"style.css\"><script type=\"module\" src=\"main.js\"></script></head>\n"
      "<body><main id=\"app\"><h1>Aanmelden</h1></main></body></html>",
      std::strtoul(argv[1], nullptr, 10), "<!--", "-->");
  css_page = Padded("body { font-family: sans-serif; margin: 0; }\nh1 { font-size: 1.4rem; }",
                    std::strtoul(argv[2], nullptr, 10), "/*", "*/");
  js_page = Padded("window.webkit.messageHandlers.bench.postMessage('ready');", std::strtoul(argv[3], nullptr, 10),
                   "/*", "*/");
  // Not unique: starts of the benchmark never hand over to each other.
  GtkApplication* app = gtk_application_new("cloud.morvani.kavelo.bench", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(Activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
