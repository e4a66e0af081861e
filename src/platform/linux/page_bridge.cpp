// The page's command and event bridge: each call from the program's own page goes to the command
// handler and is answered exactly once, from whichever thread answers; events go to every view
// that shows the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/linux/main_thread.h"
#include "platform/linux/page_origin.h"
#include "platform/linux/shell_state.h"

namespace pb::platform::gtk {

namespace {

// Makes a JSON string literal of an event name for the dispatch script; invalid UTF-8 is replaced
// instead of throwing, so any name gives a literal that can go into the script.
std::string quote_json(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The one-time answer of a page call. Whoever answers first wins; an invocation dropped without
// an answer is rejected when its last holder lets go, so the page's promise always settles.
struct PendingCall {
  std::string name;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  // The first of answer_value, answer_error or the destructor to exchange this to true owns the
  // reply; later ones see true and do nothing.
  std::atomic<bool> answered{false};

  // Takes its own references on the reply and the context, so the call outlives the signal handler
  // and can be answered later from any thread.
  PendingCall(std::string n, WebKitScriptMessageReply* r, JSCContext* c)
      : name(std::move(n)),
        reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(c))) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    // Runs when the last holder lets go, on whatever thread that is; the pointers are copied out
    // because this object is gone before the posted work runs on the main thread.
    const bool unanswered = !answered.exchange(true);
    auto* r = reply;
    auto* c = js;
    std::string text = "command " + name + " was not answered";
    run_on_main([r, c, unanswered, text] {
      if (unanswered) webkit_script_message_reply_return_error_message(r, text.c_str());
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

void answer_value(const std::shared_ptr<PendingCall>& call, std::string json) {
  if (call->answered.exchange(true)) return;
  run_on_main([call, json = std::move(json)] {
    // The value is built in the page's own context; text that is not valid JSON leaves an
    // exception there, which is cleared so that later script on that context is unaffected.
    g_autoptr(JSCValue) value = jsc_value_new_from_json(call->js, json.c_str());
    if (JSCException* ex = jsc_context_get_exception(call->js)) {
      (void)ex;
      jsc_context_clear_exception(call->js);
      g_clear_object(&value);
    }
    if (value) {
      webkit_script_message_reply_return_value(call->reply, value);
    } else {
      const std::string text = "command " + call->name + " gave an unreadable reply";
      webkit_script_message_reply_return_error_message(call->reply, text.c_str());
    }
  });
}

void answer_error(const std::shared_ptr<PendingCall>& call, std::string text) {
  if (call->answered.exchange(true)) return;
  run_on_main([call, text = std::move(text)] {
    webkit_script_message_reply_return_error_message(call->reply, text.c_str());
  });
}

// Missing or null lookups give an empty string; as_json gives the value's JSON text, or "null"
// when none comes back, and otherwise only a string value gives text, any other type an empty
// string.
std::string js_property(JSCValue* object, const char* name, bool as_json) {
  g_autoptr(JSCValue) v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v) {
    if (as_json) {
      g_autofree char* s = jsc_value_to_json(v, 0);
      out = s ? s : "null";
    } else if (jsc_value_is_string(v)) {
      g_autofree char* s = jsc_value_to_string(v);
      out = s ? s : "";
    }
  }
  return out;
}

}  // namespace

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  // Checked against the view's current address, so a view that has navigated away from the own
  // origin is refused.
  if (!is_own_page_origin(webkit_web_view_get_uri(view))) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "calls are accepted only from the "
                                                     "program's own page");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "a call needs {cmd, args}");
    return TRUE;
  }
  const std::string name = js_property(message, "cmd", false);
  const std::string args = js_property(message, "args", true);
  // The shared call is held by both callbacks, so an Invocation that is dropped unanswered rejects
  // the page's promise through the destructor.
  auto call = std::make_shared<PendingCall>(name, reply, jsc_value_get_context(message));
  Invocation inv{name, args, [call](std::string json) { answer_value(call, std::move(json)); },
                 [call](std::string text) { answer_error(call, std::move(text)); }};
  // A handler may answer at once or keep the Invocation and answer later from any thread; false
  // means no such command, and if it had already answered, this error is dropped by the answered
  // flag.
  const bool handled = g_shell->commands && g_shell->commands(std::move(inv));
  if (!handled) answer_error(call, "command " + name + " not found");
  return TRUE;
}

void dispatch_event(WebKitWebView* view, std::string_view event, std::string_view payload) {
  // The guard makes an event sent before the page defines the function a no-op; payload is
  // inserted as script text, so it must already be JSON.
  const std::string script = "window.__pressborne_dispatch && window.__pressborne_dispatch(" +
                             quote_json(event) + ", " + std::string(payload) + ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// On the main thread, delivers to each ready view on the own origin; if none took it and the name
// is listed as kept, only its latest payload is stored, so two emits of one event before any page
// is ready replay just the second.
void emit_to_pages(std::string event, std::string payload) {
  run_on_main([event = std::move(event), payload = std::move(payload)] {
    bool delivered = false;
    for (auto& [label, w] : g_shell->windows) {
      if (!w->view || !w->page_ready || !is_own_page_origin(webkit_web_view_get_uri(w->view)))
        continue;
      dispatch_event(w->view, event, payload);
      delivered = true;
    }
    const auto& kept = g_shell->context.kept_events;
    if (!delivered && std::ranges::find(kept, event) != kept.end())
      g_shell->kept_events.insert_or_assign(event, payload);
  });
}

void replay_kept_events(WebKitWebView* view) {
  // Clearing afterwards means only the first view to be replayed gets the kept events.
  for (const auto& [event, payload] : g_shell->kept_events) dispatch_event(view, event, payload);
  g_shell->kept_events.clear();
}

}  // namespace pb::platform::gtk
