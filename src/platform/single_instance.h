#pragma once
// One running instance per user: a lock held for the life of the process, and a Unix socket on
// which later starts hand over their command line.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_fd.h"

namespace pb::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// Held by the first process; the lock goes with the process, however it ends. Move-only: the
// descriptors have one owner.
struct InstanceGuard {
  OwnedFd lock;
  OwnedFd listener;  // non-blocking
  std::string socket_path;
};

enum class InstanceRole { Primary, Secondary };

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  InstanceGuard guard;  // valid for the primary only
};

// A later start's connection while its message comes in.
struct InstancePeer {
  OwnedFd connection;  // non-blocking
  std::string received;
};

// How long a later start may take to send its message before its connection is dropped.
inline constexpr std::chrono::milliseconds kPeerTimeLimit{500};

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when it is a folder of the
// user's own that nobody else may enter, else a 0700 folder of the user's own under
// $XDG_STATE_HOME (else ~/.local/state), where no other user can create anything first.
std::expected<std::string, std::string> instance_dir();

// Takes the guard keyed by `app_id`, or, when another process holds it, hands `message` to that
// process and reports Secondary.
std::expected<InstanceClaim, std::string> claim_single_instance(std::string_view app_id,
                                                                const InstanceMessage& message);

// Accepts one pending connection on the guard's socket without waiting; nullopt when none is
// pending. Peers of another user are refused (the error says so).
std::expected<std::optional<InstancePeer>, std::string> accept_instance_peer(
    const InstanceGuard& guard);

// Reads what the peer has sent so far, without waiting. Gives the message once the peer has
// closed its end, nullopt while more may come, and an error for a failed read or a message that
// is too long or unreadable (the connection is then of no further use).
std::expected<std::optional<InstanceMessage>, std::string> read_instance_peer(InstancePeer& peer);

// Closes the socket and the lock and removes the socket file.
void release_single_instance(InstanceGuard& guard);

}  // namespace pb::platform
