// Preloaded into the shell by the tray test (LD_PRELOAD): the indicator library's first request for
// the session bus is answered 1.5 s late, after the library has seen the panel's watcher on the bus.
// That is the order in which, on a busy machine, the library's indicator never registers; the
// shell must register one all the same. Every other request for the bus goes through unchanged.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

struct Late {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

bool from_the_indicator_library(void* address) {
  Dl_info caller{};
  return dladdr(address, &caller) != 0 && caller.dli_fname != nullptr &&
         std::strstr(caller.dli_fname, "appindicator") != nullptr;
}

gboolean answer_now(gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->callback(late->source, late->result, late->data);
  if (late->source) g_object_unref(late->source);
  g_object_unref(late->result);
  delete late;
  return G_SOURCE_REMOVE;
}

void answer_later(GObject* source, GAsyncResult* result, gpointer data) {
  auto* late = static_cast<Late*>(data);
  late->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
  late->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(1500, &answer_now, late);
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  static const auto real = reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get"));
  static bool delayed = false;
  if (!delayed && from_the_indicator_library(__builtin_return_address(0))) {
    delayed = true;
    real(type, cancellable, &answer_later, new Late{callback, data});
    return;
  }
  real(type, cancellable, callback, data);
}
