#pragma once
// The stand-in statistics server (tests/server/stats_server.py) as a child process of a test:
// started on a free port of 127.0.0.1, driven over its standard input and output, stopped by
// its PID when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pb::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string request_line;
  std::vector<std::string> headers;  // exactly as sent, without CRLF
  std::string body;                  // raw bytes
};

struct StatsServer {
  StatsServer();
  ~StatsServer();
  StatsServer(const StatsServer&) = delete;
  StatsServer& operator=(const StatsServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  nlohmann::json command(const nlohmann::json& cmd);
  // Sets the reply of one route; `reply` as the server's control interface describes it.
  void route(const std::string& method, const std::string& path, const nlohmann::json& reply);
  std::vector<RecordedRequest> requests();

  pid_t pid = -1;
  std::uint16_t port = 0;

 private:
  int to_server = -1;
  std::FILE* from_server = nullptr;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
std::uint16_t unused_port();

}  // namespace pb::test
