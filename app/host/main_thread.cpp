#include "host/main_thread.h"

#include <glib.h>

namespace kavelo::host {

MainThread::MainThread() : id_(std::this_thread::get_id()) {}

void MainThread::Run(std::function<void()> fn) const {
  if (IsCurrent()) {
    fn();
    return;
  }
  // Not g_main_context_invoke: when no thread owns the context at that
  // moment, it acquires it and runs the function on the calling thread.
  auto* f = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace kavelo::host
