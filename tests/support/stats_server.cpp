#include "support/stats_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace pb::test {
namespace {

std::string read_line(std::FILE* f) {
  std::string line;
  for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f)) {
    line += static_cast<char>(c);
  }
  return line;
}

std::string base64_decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0;
  unsigned buffer = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

StatsServer::StatsServer() {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string python = "python3";
  std::string script = PB_STATS_SERVER_SCRIPT;
  std::string control = "--stdin-control";
  char* argv[] = {python.data(), script.data(), control.data(), nullptr};
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start the stats server");
  to_server = in_pipe[1];
  from_server = fdopen(out_pipe[0], "r");
  port = static_cast<std::uint16_t>(std::stoi(read_line(from_server)));
}

StatsServer::~StatsServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  if (to_server >= 0) close(to_server);
  if (from_server != nullptr) std::fclose(from_server);
}

std::string StatsServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

nlohmann::json StatsServer::command(const nlohmann::json& cmd) {
  const std::string line = cmd.dump() + "\n";
  if (write(to_server, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("stats server gone");
  }
  auto answer = nlohmann::json::parse(read_line(from_server));
  if (!answer.value("ok", false)) throw std::runtime_error("stats server: " + answer.dump());
  return answer;
}

void StatsServer::route(const std::string& method, const std::string& path,
                        const nlohmann::json& reply) {
  command({{"op", "route"}, {"method", method}, {"path", path}, {"reply", reply}});
}

std::vector<RecordedRequest> StatsServer::requests() {
  std::vector<RecordedRequest> out;
  const auto answer = command({{"op", "requests"}});
  for (const auto& r : answer["requests"]) {
    out.push_back({r["method"], r["target"], r["request_line"],
                   r["headers"].get<std::vector<std::string>>(), base64_decode(r["body_b64"])});
  }
  return out;
}

std::uint16_t unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(addr.sin_port);
}

}  // namespace pb::test
