#pragma once
// One running instance per user: a lock held for the life of the process, and a Unix socket on
// which later starts hand over their command line.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pb::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// Held by the first process; the lock goes with the process, however it ends.
struct InstanceGuard {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
};

enum class InstanceRole { Primary, Secondary };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  InstanceGuard guard;  // valid for the primary only
};

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when it is a folder of the
// user's own, else a 0700 folder of the user's own under the temporary folder.
std::expected<std::string, std::string> instance_dir();

// Takes the guard keyed by `app_id`, or, when another process holds it, hands `message` to that
// process and reports Secondary.
std::expected<InstanceClaim, std::string> claim_single_instance(std::string_view app_id,
                                                                const InstanceMessage& message);

// Accepts one pending connection on the guard's socket and reads its message. Peers of another
// user are refused (the error says so). Blocks at most briefly for a slow peer.
std::expected<InstanceMessage, std::string> accept_instance_message(const InstanceGuard& guard);

void release_single_instance(InstanceGuard& guard);

}  // namespace pb::platform
