#pragma once
// One blocking HTTP exchange with a fresh client: no connection, cookie or setting outlives it.
//
// What goes out: header names in lower case, `accept: */*`, no user-agent, no accept-encoding,
// `host` and (with a body) `content-length` as usual, then the caller's headers in order.
// Redirects (301, 302, 303, 307, 308 whose location is an http(s) address) are followed, at
// most 10 in a row; a redirect to another host or port goes without the caller's
// `authorization` header. The proxy environment variables are honoured and TLS is checked
// against the system's certificate store.
// One deadline bounds the whole exchange, redirects and body included.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pb::platform {

enum class HttpMethod { Get, Post };

struct HttpHeader {
  std::string name;  // lower case
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  int timeout_seconds = 30;
  // Asked once the final reply head is in: true when the caller is going to read the body of a
  // reply with this status. The body is then read within the same deadline; otherwise the
  // exchange ends with the head, so a slow or endless body never holds up a caller that does not
  // look at it. Empty: never read.
  std::function<bool(std::uint16_t status)> wants_body;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  // False when the body was wanted but could not be read whole: the deadline ran out, the
  // transfer broke off, or it was larger than the client accepts.
  bool body_complete = true;
};

struct HttpFailure {
  enum class Kind {
    Builder,   // the address is not a usable http(s) address, or a header holds a bad character
    Send,      // resolve, connect, TLS, send or reply head failed, or the deadline ran out first
    Redirect,  // more than 10 redirects in a row
  } kind = Kind::Builder;
  // The address of the hop that failed, normalised as it went out (scheme and host lower case,
  // default port left out, "/" for an empty path); empty for Builder.
  std::string url;
};

// Sets up the HTTP library for the process; safe to call more than once and from any thread.
// Call it before other threads start so the library's set-up never races with anything.
void http_global_init();

// Runs one exchange on the calling thread.
std::expected<HttpReply, HttpFailure> http_exchange(const HttpRequest& request);

}  // namespace pb::platform
