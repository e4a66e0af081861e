// The single-instance hand-over: later starts connect to the instance socket and hand over their
// command line, read without ever holding the main loop up.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/linux/shell_state.h"
#include "platform/single_instance.h"

namespace pb::platform::gtk {

namespace {

void end_hand_over(HandOver* h) {
  if (h->watch) g_source_remove(h->watch);
  if (h->deadline) g_source_remove(h->deadline);
  std::erase_if(g_shell->hand_overs, [h](const auto& p) { return p.get() == h; });
}

gboolean on_peer_readable(gint, GIOCondition, gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  auto got = read_instance_peer(h->peer);
  if (got && !*got) return G_SOURCE_CONTINUE;
  // A later start handed over its command line; an unreadable one is dropped.
  std::optional<InstanceMessage> message;
  if (got) message = std::move(*got);
  h->watch = 0;  // removed by this return
  end_hand_over(h);
  if (message && g_shell->hooks.on_second_instance)
    g_shell->hooks.on_second_instance(g_shell->app, std::move(*message));
  return G_SOURCE_REMOVE;
}

gboolean on_peer_too_slow(gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  h->deadline = 0;  // removed by this return
  end_hand_over(h);
  return G_SOURCE_REMOVE;
}

}  // namespace

gboolean on_instance_connection(gint, GIOCondition, gpointer) {
  // A few at a time: the source fires again while more are pending, and a failing accept (no
  // descriptors left) cannot keep the loop here.
  for (int i = 0; i < 16; ++i) {
    auto peer = accept_instance_peer(g_shell->guard);
    if (!peer) continue;  // refused (another user) or failed: nothing to read
    std::optional<InstancePeer>& pending = *peer;
    if (!pending) break;
    auto h = std::make_unique<HandOver>();
    h->peer = std::move(*pending);
    h->watch = g_unix_fd_add(h->peer.connection.get(),
                             static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             on_peer_readable, h.get());
    h->deadline =
        g_timeout_add(static_cast<guint>(kPeerTimeLimit.count()), on_peer_too_slow, h.get());
    g_shell->hand_overs.push_back(std::move(h));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace pb::platform::gtk
