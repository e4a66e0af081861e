// The global input hook on X11: the RECORD extension copies every key and button event of the
// server to a connection of our own. Recording only observes; it cannot swallow or alter input.
//
// Three connections: `ctrl` creates the context, rings the flushing thread and later disables
// the context, `data` blocks in the recording, `lookup` reads the keyboard map. The server holds
// recorded events in a small buffer until it flushes output to some client, which on a quiet
// desktop can take seconds. So the flushing thread sleeps in poll() until the doorbell's alarms
// on `ctrl` ring (input has come, see input_doorbell.h), and then sets them again and makes a
// round trip on `ctrl`, which flushes the recorded events to `data`: input that comes before
// the alarms are set again is flushed by that round trip, input after it rings again. The
// counts come from the recording alone, so key events and keyboard map changes stay in the
// server's order. Nothing runs while no input comes. A server that cannot ring gets the round
// trip every 50 ms instead.
//
// Some recorded data may not ring: the requests that change the keyboard map. They wait in the
// buffer until it fills or the next input rings, and still arrive before that input.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XKBstr.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// X names its event types with macros that would replace the program's own InputKind names.
namespace {
constexpr int kXKeyPress = KeyPress;
constexpr int kXKeyRelease = KeyRelease;
constexpr int kXButtonPress = ButtonPress;
constexpr int kXButtonRelease = ButtonRelease;
}  // namespace
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/input_hook.h"
#include "platform/linux/display_setup.h"
#include "platform/linux/input_doorbell.h"
#include "platform/linux/keymap_vk_table.h"
#include "platform/linux/x_display.h"
#include "platform/linux/x_error_trap.h"
#include "platform/owned_fd.h"

namespace pb::platform {
namespace {

using namespace std::chrono_literals;

// Only where the server cannot ring the doorbell.
constexpr auto kFlushInterval = 50ms;
// The least time from one flush to the next: while the pointer moves it rings on each of its
// events, up to a thousand a second; this bounds the flushes without delaying a lone click.
constexpr auto kFlushSpacing = 5ms;

// What one `listen_input` call shares with `stop_listening` and with its flushing thread.
struct ListenSignal {
  std::mutex mutex;
  OwnedFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // written after every change below
  bool stop_requested = false;
  bool recording = false;  // the server has started sending recorded data
  bool ended = false;      // the recording call has returned
};

// Wakes the flushing thread to look at the signal again.
void ring(const ListenSignal& signal) {
  const std::uint64_t one = 1;
  // Fails only when the counter is already far from zero: the thread is woken then anyway.
  if (write(signal.wake.get(), &one, sizeof one) < 0) return;
}

void set_flag(ListenSignal& signal, bool ListenSignal::* flag) {
  {
    std::lock_guard lock(signal.mutex);
    signal.*flag = true;
  }
  ring(signal);
}

std::mutex g_active_mutex;
std::vector<ListenSignal*> g_active;

struct ActiveListen {
  ListenSignal& signal;
  explicit ActiveListen(ListenSignal& s) : signal(s) {
    std::lock_guard lock(g_active_mutex);
    g_active.push_back(&signal);
  }
  ~ActiveListen() {
    std::lock_guard lock(g_active_mutex);
    std::erase(g_active, &signal);
  }
  ActiveListen(const ActiveListen&) = delete;
  ActiveListen& operator=(const ActiveListen&) = delete;
};

using x11::DisplayPtr;
using x11::kKeycodes;

// Our copy of the keyboard map: the level-0 keysym and the XKB name of every keycode, and the
// modifier bit that NumLock sets in the event state.
struct Keymap {
  std::array<std::uint32_t, kKeycodes> level0{};
  std::array<x11::XkbKeyName, kKeycodes> names{};
  unsigned numlock_mask = 0;
};

struct FreeXkbDesc {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbDescOwner = std::unique_ptr<XkbDescRec, FreeXkbDesc>;

// The key names stay empty where the server has no XKEYBOARD or does not answer: the keys are
// then coded by their keysyms alone.
void read_key_names(Display* dpy, Keymap& map) {
  XkbDescOwner xkb(XkbGetMap(dpy, 0, XkbUseCoreKbd));
  if (xkb && XkbGetNames(dpy, XkbKeyNamesMask, xkb.get()) == Success && xkb->names != nullptr &&
      xkb->names->keys != nullptr) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && kc < static_cast<int>(kKeycodes);
         ++kc) {
      std::ranges::copy(xkb->names->keys[kc].name, map.names[static_cast<std::size_t>(kc)].begin());
    }
  }
  x11::take_trapped_error(dpy);
}

unsigned read_numlock_mask(Display* dpy, const Keymap& map) {
  XModifierKeymap* mods = XGetModifierMapping(dpy);
  if (mods == nullptr) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < mods->max_keypermod; ++i) {
      KeyCode kc = mods->modifiermap[mod * mods->max_keypermod + i];
      if (kc != 0 && map.level0[kc] == XK_Num_Lock) mask |= 1u << mod;
    }
  }
  XFreeModifiermap(mods);
  return mask;
}

std::optional<Keymap> read_keymap(Display* dpy, bool xkb) {
  int min_kc = 0;
  int max_kc = 0;
  XDisplayKeycodes(dpy, &min_kc, &max_kc);
  int per_keycode = 0;
  KeySym* syms =
      XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per_keycode);
  if (syms == nullptr || per_keycode < 1) {
    if (syms != nullptr) XFree(syms);
    return std::nullopt;
  }
  Keymap map;
  for (int kc = min_kc; kc <= max_kc && kc < static_cast<int>(kKeycodes); ++kc) {
    map.level0[static_cast<std::size_t>(kc)] =
        static_cast<std::uint32_t>(syms[static_cast<std::ptrdiff_t>(kc - min_kc) * per_keycode]);
  }
  XFree(syms);
  map.numlock_mask = read_numlock_mask(dpy, map);
  if (xkb) read_key_names(dpy, map);
  return map;
}

// Everything the recording callback needs; used on the listening thread only.
struct Recorder {
  const InputHandler& handler;
  const std::function<void()>& on_listening;
  ListenSignal& signal;
  Display* lookup;
  int xkb_opcode;  // 0 when the server has no XKEYBOARD
  Keymap keymap;
  x11::VkTable vks = x11::vk_table(keymap.level0, keymap.names);  // follows `keymap`
  // The code decided at a key's press, handed on again for its repeats and its release: the
  // keycode may be mapped to something else by then (clients that type characters missing from
  // the map borrow a spare keycode for each one and give it back at once).
  std::array<std::uint16_t, kKeycodes> vk_of_held{};
};

void hand_on(const Recorder& r, InputKind kind, std::uint16_t vk = 0) {
  r.handler(InputEvent{kind, vk});
}

void on_key(Recorder& r, bool press, std::uint8_t keycode, unsigned state) {
  std::uint16_t& held = r.vk_of_held[keycode];
  std::uint16_t vk = held;
  if (vk == 0) {
    const x11::KeyVk& codes = r.vks[keycode];
    vk = (state & r.keymap.numlock_mask) != 0 ? codes.numlock_on : codes.numlock_off;
  }
  held = press ? vk : 0;
  hand_on(r, press ? InputKind::KeyPress : InputKind::KeyRelease, vk);
}

void on_button(const Recorder& r, bool press, std::uint8_t button) {
  switch (button) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
      hand_on(r, press ? InputKind::ButtonPress : InputKind::ButtonRelease);
      return;
    case 4:
    case 5:
    case 6:
    case 7:
      // One wheel step arrives as a press and a release; it is one wheel event.
      if (press) hand_on(r, InputKind::Wheel);
      return;
    default:
      return;
  }
}

void on_device_event(Recorder& r, const unsigned char* bytes, std::size_t size) {
  xEvent ev;
  if (size < sizeof ev) return;
  std::memcpy(&ev, bytes, sizeof ev);
  const std::uint8_t detail = ev.u.u.detail;
  const unsigned state = ev.u.keyButtonPointer.state;
  switch (ev.u.u.type & 0x7f) {
    case kXKeyPress:
      on_key(r, true, detail, state);
      break;
    case kXKeyRelease:
      on_key(r, false, detail, state);
      break;
    case kXButtonPress:
      on_button(r, true, detail);
      break;
    case kXButtonRelease:
      on_button(r, false, detail);
      break;
    default:
      break;
  }
}

std::uint32_t card32_at(const unsigned char* p, bool swapped) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return swapped ? std::byteswap(v) : v;
}

// A client changes the core keyboard map. The request reaches us in order with the key events
// around it, so applying its keysyms here keeps the copy right for exactly those events; asking
// the server instead would give the map as it is now, possibly already changed back.
void apply_keyboard_mapping(Recorder& r, const unsigned char* bytes, std::size_t size,
                            bool swapped) {
  xChangeKeyboardMappingReq req;
  if (size < sizeof req) return;
  std::memcpy(&req, bytes, sizeof req);
  const std::size_t count = req.keyCodes;
  const std::size_t per_keycode = req.keySymsPerKeyCode;
  if (per_keycode == 0 || size < sizeof req + 4 * count * per_keycode) return;
  const unsigned char* syms = bytes + sizeof req;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t kc = req.firstKeyCode + i;
    if (kc >= kKeycodes) break;
    r.keymap.level0[kc] = card32_at(syms + 4 * i * per_keycode, swapped);
  }
  r.vks = x11::vk_table(r.keymap.level0, r.keymap.names);
}

void on_client_request(Recorder& r, const unsigned char* bytes, std::size_t size, bool swapped) {
  if (size < 4) return;
  const int major = bytes[0];
  if (major == X_ChangeKeyboardMapping) {
    apply_keyboard_mapping(r, bytes, size, swapped);
  } else if (major == X_SetModifierMapping) {
    r.keymap.numlock_mask = read_numlock_mask(r.lookup, r.keymap);
  } else if (r.xkb_opcode != 0 && major == r.xkb_opcode) {
    // A new layout, a changed XKB map or new key names: rare, and not interleaved with typing,
    // so reading the server's map afresh is good enough.
    if (auto map = read_keymap(r.lookup, true)) {
      r.keymap = *map;
      r.vks = x11::vk_table(r.keymap.level0, r.keymap.names);
    }
  }
}

void on_record(XPointer closure, XRecordInterceptData* d) {
  Recorder& r = *reinterpret_cast<Recorder*>(closure);
  const std::size_t size = std::size_t{d->data_len} * 4;
  switch (d->category) {
    case XRecordStartOfData:
      set_flag(r.signal, &ListenSignal::recording);
      if (r.on_listening) r.on_listening();
      break;
    case XRecordFromServer:
      on_device_event(r, d->data, size);
      break;
    case XRecordFromClient:
      on_client_request(r, d->data, size, d->client_swapped != 0);
      break;
    default:
      break;
  }
  XRecordFreeData(d);
}

void drain(const OwnedFd& wake) {
  std::uint64_t count = 0;
  if (read(wake.get(), &count, sizeof count) < 0) return;  // nothing was written: fine
}

// Runs beside the recording: flushes the server's record buffer by a round trip on `ctrl` each
// time input rings (without a doorbell, every 50 ms) and, once asked to stop, disables the
// context so that the recording call returns.
void keep_flushing(Display* ctrl, const x11::Doorbell& bell, XRecordContext ctx,
                   ListenSignal& signal) {
  constexpr int kWithoutBellMs = static_cast<int>(kFlushInterval.count());
  const bool rings = !bell.alarms.empty();
  auto last_flush = std::chrono::steady_clock::now() - kFlushSpacing;
  while (true) {
    // Events the last round trip read are in Xlib's queue already, where poll() cannot see them.
    const bool queued = rings && XEventsQueued(ctrl, QueuedAlready) > 0;
    std::array<pollfd, 2> fds{{{signal.wake.get(), POLLIN, 0}, {-1, POLLIN, 0}}};
    if (rings) fds[1].fd = ConnectionNumber(ctrl);
    const int ready = poll(fds.data(), fds.size(), queued ? 0 : rings ? -1 : kWithoutBellMs);
    if (ready < 0 && errno == EINTR) continue;
    if ((fds[0].revents & POLLIN) != 0) drain(signal.wake);
    bool stop = false;
    {
      std::lock_guard lock(signal.mutex);
      if (signal.ended) return;
      // A context that is not yet enabled cannot be disabled: wait for the recording to start.
      stop = signal.stop_requested && signal.recording;
    }
    if (stop) {
      XRecordDisableContext(ctrl, ctx);
      XSync(ctrl, False);
      return;
    }
    // Without a doorbell: the period is over (or poll failed: flushing early is harmless).
    bool rang = !rings && ready <= 0;
    if (rings && (queued || fds[1].revents != 0)) {
      x11::drain_doorbell(ctrl);
      rang = true;
    }
    if (!rang) continue;
    if (rings) {
      const auto due = last_flush + kFlushSpacing;
      if (const auto now = std::chrono::steady_clock::now(); now < due) {
        std::this_thread::sleep_for(due - now);
      }
      x11::rearm_doorbell(ctrl, bell);
    }
    XSync(ctrl, False);
    last_flush = std::chrono::steady_clock::now();
  }
}

std::unexpected<HookError> keyboard_error(int code) {
  return std::unexpected(HookError{HookError::Which::Keyboard, code});
}

struct FreeRange {
  void operator()(XRecordRange* range) const { XFree(range); }
};
using RangePtr = std::unique_ptr<XRecordRange, FreeRange>;

// Key and button events, and the requests that change the keyboard map.
std::vector<RangePtr> recorded_ranges(int xkb_opcode) {
  std::vector<RangePtr> ranges;
  auto add = [&] { return ranges.emplace_back(XRecordAllocRange()).get(); };
  if (XRecordRange* events = add()) {
    events->device_events.first = kXKeyPress;
    events->device_events.last = kXButtonRelease;
  }
  if (XRecordRange* mapping = add()) {
    mapping->core_requests.first = X_ChangeKeyboardMapping;
    mapping->core_requests.last = X_ChangeKeyboardMapping;
  }
  if (XRecordRange* modifiers = add()) {
    modifiers->core_requests.first = X_SetModifierMapping;
    modifiers->core_requests.last = X_SetModifierMapping;
  }
  // The XKB requests that can give keys other keysyms or names: a changed map, new key names
  // and a new keymap.
  if (xkb_opcode != 0) {
    constexpr unsigned char kMinors[] = {X_kbSetMap, X_kbSetNames, X_kbGetKbdByName};
    for (const unsigned char minor : kMinors) {
      if (XRecordRange* xkb = add()) {
        xkb->ext_requests.ext_major.first = static_cast<unsigned char>(xkb_opcode);
        xkb->ext_requests.ext_major.last = static_cast<unsigned char>(xkb_opcode);
        xkb->ext_requests.ext_minor.first = static_cast<unsigned short>(minor);
        xkb->ext_requests.ext_minor.last = static_cast<unsigned short>(minor);
      }
    }
  }
  return ranges;
}

}  // namespace

std::expected<void, HookError> listen_input(const InputHandler& handler,
                                            const std::function<void()>& on_listening) {
  ListenSignal signal;
  if (!signal.wake) return keyboard_error(BadAlloc);
  ActiveListen active(signal);

  auto setup = x11::hold_display_setup();
  DisplayPtr ctrl(XOpenDisplay(nullptr));
  DisplayPtr data(XOpenDisplay(nullptr));
  DisplayPtr lookup(XOpenDisplay(nullptr));
  if (!ctrl || !data || !lookup) return keyboard_error(0);
  if (!x11::trap_errors(ctrl.get()) || !x11::trap_errors(data.get()) ||
      !x11::trap_errors(lookup.get())) {
    return keyboard_error(BadAlloc);
  }

  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(ctrl.get(), &major, &minor)) return keyboard_error(BadRequest);
  int xkb_opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(ctrl.get(), XkbName, &xkb_opcode, &first_event, &first_error)) {
    xkb_opcode = 0;
  }

  std::optional<Keymap> keymap = read_keymap(lookup.get(), xkb_opcode != 0);
  if (!keymap) {
    const int code = x11::take_trapped_error(lookup.get());
    return keyboard_error(code != 0 ? code : BadImplementation);
  }

  std::vector<RangePtr> ranges = recorded_ranges(xkb_opcode);
  if (std::ranges::any_of(ranges, [](const RangePtr& r) { return r == nullptr; })) {
    return keyboard_error(BadAlloc);
  }
  std::vector<XRecordRange*> range_list;
  range_list.reserve(ranges.size());
  for (const RangePtr& r : ranges) range_list.push_back(r.get());
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext ctx = XRecordCreateContext(ctrl.get(), 0, &clients, 1, range_list.data(),
                                            static_cast<int>(range_list.size()));
  // The round trip both reports a refused context and makes sure the context exists before the
  // data connection enables it.
  XSync(ctrl.get(), False);
  if (const int code = x11::take_trapped_error(ctrl.get()); code != 0 || ctx == 0) {
    return keyboard_error(code != 0 ? code : BadAlloc);
  }

  bool stop_before_start = false;
  {
    std::lock_guard lock(signal.mutex);
    stop_before_start = signal.stop_requested;
  }
  Status enabled = 1;
  int enable_error = 0;
  if (!stop_before_start) {
    Recorder recorder{handler, on_listening, signal, lookup.get(), xkb_opcode, *keymap};
    const x11::Doorbell bell = x11::open_doorbell(ctrl.get());
    setup.unlock();
    std::thread flusher;
    try {
      flusher = std::thread(keep_flushing, ctrl.get(), std::cref(bell), ctx, std::ref(signal));
    } catch (const std::system_error&) {
      XRecordFreeContext(ctrl.get(), ctx);
      XSync(ctrl.get(), False);
      return keyboard_error(BadAlloc);
    }
    enabled =
        XRecordEnableContext(data.get(), ctx, on_record, reinterpret_cast<XPointer>(&recorder));
    enable_error = x11::take_trapped_error(data.get());
    set_flag(signal, &ListenSignal::ended);
    flusher.join();
  }
  XRecordFreeContext(ctrl.get(), ctx);
  XSync(ctrl.get(), False);
  if (!enabled) return keyboard_error(enable_error != 0 ? enable_error : BadImplementation);
  return {};
}

void stop_listening() {
  std::lock_guard lock(g_active_mutex);
  for (ListenSignal* signal : g_active) set_flag(*signal, &ListenSignal::stop_requested);
}

}  // namespace pb::platform
