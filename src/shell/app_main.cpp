#include "shell/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "engine/app_state.h"
#include "engine/listener.h"
#include "engine/session_end.h"
#include "panel/dispatcher.h"
#include "panel/tray_handlers.h"
#include "platform/autostart.h"
#include "platform/diagnostic_line.h"
#include "platform/display.h"
#include "platform/http_client.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "shell/app_config.h"
#include "shell/embedded_files.h"
#include "shell/setup.h"
#include "shell/startup.h"
#include "sync/api_config.h"

namespace pb {

namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

std::string current_dir() {
  std::string buf(4096, '\0');
  if (!getcwd(buf.data(), buf.size())) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

}  // namespace

std::string app_main(const std::vector<std::string>& args) {
  platform::prepare_display_for_threads();
  platform::prepare_web_engine();

  // Data folder, database, device id and the shared state.
  const DataPaths paths = resolve_data_paths();
  auto prepared = prepare_state(paths);
  if (!prepared) return prepared.error();
  SharedState state = std::move(*prepared);

  // One instance per user, decided before anything counts: a later start hands its command
  // line over and ends here.
  auto claim = platform::claim_single_instance(kIdentifier, {args, current_dir()});
  if (!claim) return "error while running Pressborne: " + claim.error();
  if (claim->role == platform::InstanceRole::Secondary) {
    std::fflush(nullptr);
    std::exit(0);
  }

  // The server client's configuration and the HTTP library are set up before any thread runs.
  platform::http_global_init();
  load_api_config(paths.data_dir);

  if (auto r = platform::spawn_detached([state] { listener_thread(state); }); !r)
    return "failed to spawn thread: " + r.error();

  platform::ShellHooks hooks;
  hooks.on_window_event = [](const platform::AppHandle& app, platform::WindowEvent& e) {
    on_main_window_event(app, e);
  };
  // A later start's command line is ignored. While a tray shows the icon nothing is shown; with
  // none the panel is reached no other way, and the later start shows it.
  hooks.on_second_instance = [](const platform::AppHandle& app, const platform::InstanceMessage&) {
    if (app.tray_shown(kTrayId)) return;
    (void)app.unminimize(kMainWindow);
    (void)app.show(kMainWindow);
    (void)app.set_focus(kMainWindow);
  };
  if (auto exe = platform::own_executable_path()) {
    hooks.autostart_executable = *exe;
  } else if (!args.empty()) {
    hooks.autostart_executable = args.front();
  }
  hooks.make_command_handler = [state](const platform::AppHandle& app) -> platform::CommandHandler {
    return [ctx = CommandContext{state, app}](platform::Invocation&& call) {
      return invoke_handler(ctx, std::move(call));
    };
  };
  // A logout, a hang-up, Ctrl+C or a lost display ends the process as the quit item does: the
  // per-key tally since the tick's last write, and any row still owed, would otherwise be lost.
  hooks.on_session_end = [state] { save_before_exit(*state); };
  hooks.setup = [state](platform::SetupContext& setup) { return setup_app(setup, state); };

  // The application context is built on a thread with a large stack; start-up waits for it.
  std::optional<platform::AppContext> context;
  if (auto r = platform::run_on_thread(
          [&context] { context = build_app_context(embedded_page_files()); }, kContextStack);
      !r)
    return "unable to create thread with 8MiB stack: " + r.error();
  if (!context) {
    platform::write_diagnostic_line(platform::DiagnosticStream::Err,
                                    "the application context failed during its creation");
    std::fflush(stderr);
    std::_Exit(101);
  }

  return "error while running Pressborne: " +
         platform::run_shell(std::move(hooks), std::move(*context), std::move(claim->guard));
}

}  // namespace pb
