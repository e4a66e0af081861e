// HTTP exchanges on libcurl. Redirects are followed here rather than by curl, because curl keeps
// a custom authorization header when only the port changes, and because the address of the
// failing hop has to be known for the error text.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace pb::platform {
namespace {

constexpr int kMaxRedirects = 10;
// Replies of the statistics server are a few hundred bytes; a body beyond this is not one.
constexpr std::size_t kMaxBodyBytes = 4u << 20;

using Clock = std::chrono::steady_clock;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// An address as it goes out on the wire.
struct WebAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // empty when the scheme's default
  std::string authority;
  std::string normalised;
};

std::string effective_port(const WebAddress& a) {
  if (!a.port.empty()) return a.port;
  return a.scheme == "https" ? "443" : "80";
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// Blanks and control characters never belong in an address; letting one through would let a
// configured value smuggle text into the request line.
bool has_forbidden_address_byte(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Bytes above ASCII as %XX, so the address named in an error text is the one on the wire
// (curl would otherwise encode them itself only when it sends the request).
std::string percent_encode_non_ascii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::optional<WebAddress> from_curl_url(CURLU* u) {
  auto scheme = url_part(u, CURLUPART_SCHEME);
  auto host = url_part(u, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  *scheme = lower(*scheme);
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  WebAddress a;
  a.scheme = *scheme;
  a.host = lower(*host);
  a.port = url_part(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
  a.authority = a.port.empty() ? a.host : a.host + ":" + a.port;
  std::string path = url_part(u, CURLUPART_PATH).value_or("/");
  if (path.empty()) path = "/";
  std::string target = percent_encode_non_ascii(path);
  if (auto query = url_part(u, CURLUPART_QUERY)) target += "?" + percent_encode_non_ascii(*query);
  a.normalised = a.scheme + "://" + a.authority + target;
  return a;
}

std::optional<WebAddress> parse_address(std::string_view url) {
  if (has_forbidden_address_byte(url)) return std::nullopt;
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return from_curl_url(u.get());
}

// Resolves a location header against the address that sent it.
std::optional<WebAddress> resolve_location(const WebAddress& base, std::string_view location) {
  if (has_forbidden_address_byte(location)) return std::nullopt;
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, base.normalised.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string text(location);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return from_curl_url(u.get());
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A header value may hold visible characters, blanks, tabs and bytes above ASCII; a line break
// or other control character would end the header early and start a new one.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop (one curl transfer) saw.
struct Hop {
  const WebAddress* address = nullptr;
  const std::function<bool(std::uint16_t)>* wants_body = nullptr;
  bool may_follow = true;

  long status = 0;
  std::optional<std::string> location;
  bool head_done = false;
  std::optional<WebAddress> next;
  bool follow = false;
  bool too_many_redirects = false;
  bool read_body = false;
  bool body_too_large = false;
  std::string body;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<long> parse_status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  long code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// Decides at the end of a reply head whether the transfer goes on (a body to read) or ends.
bool on_head_end(Hop& hop) {
  if (hop.status >= 100 && hop.status < 200) {
    hop.location.reset();
    return true;  // an interim reply; the real one follows on the same transfer
  }
  hop.head_done = true;
  // A location that is no usable http(s) address leaves the redirect itself as the reply.
  if (is_redirect(hop.status) && hop.location) {
    hop.next = resolve_location(*hop.address, *hop.location);
    if (hop.next) {
      hop.follow = hop.may_follow;
      hop.too_many_redirects = !hop.may_follow;
      return false;
    }
  }
  const auto status = static_cast<std::uint16_t>(std::clamp(hop.status, 0L, 65535L));
  hop.read_body = *hop.wants_body && (*hop.wants_body)(status);
  return hop.read_body;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") return on_head_end(hop) ? n : 0;
  if (auto code = parse_status_line(line)) {
    hop.status = *code;
    hop.location.reset();
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == "location") {
    hop.location = std::string(trim(line.substr(colon + 1)));
  }
  return n;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (!hop.read_body) return 0;
  if (hop.body.size() + n > kMaxBodyBytes) {
    hop.body_too_large = true;
    return 0;
  }
  hop.body.append(data, n);
  return n;
}

// Upper-case HTTP_PROXY is honoured like the other proxy variables, except under CGI, where a
// client's "Proxy:" request header arrives as HTTP_PROXY and must not steer our requests.
std::optional<std::string> upper_case_http_proxy(std::string_view scheme) {
  if (scheme != "http") return std::nullopt;
  if (std::getenv("http_proxy") != nullptr) return std::nullopt;
  if (std::getenv("REQUEST_METHOD") != nullptr) return std::nullopt;
  const char* v = std::getenv("HTTP_PROXY");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

Slist build_headers(const std::vector<HttpHeader>& headers,
                    const std::optional<std::string>& body) {
  Slist list;
  auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
      (void)list.release();
      list.reset(grown);
    }
  };
  // Each of these replaces curl's own capitalised header of the same name. The host header is
  // left to curl: it writes "Host:" whatever name it is given.
  add("accept: */*");
  if (body) add("content-length: " + std::to_string(body->size()));
  for (const auto& h : headers) add(h.name + ": " + h.value);
  add("Expect:");  // removes curl's header; an empty "Expect:" line is never sent
  return list;
}

// What goes out on one hop; a redirect rewrites it for the next.
struct HopRequest {
  WebAddress address;
  HttpMethod method = HttpMethod::Get;
  std::optional<std::string> body;
  std::vector<HttpHeader> headers;
};

// Sets the handle up for one hop and runs it; what the reply head said lands in `hop`.
CURLcode perform_hop(CURL* c, const HopRequest& request, std::chrono::milliseconds left, Hop& hop) {
  curl_easy_reset(c);
  const Slist header_list = build_headers(request.headers, request.body);
  const auto proxy = upper_case_http_proxy(request.address.scheme);

  curl_easy_setopt(c, CURLOPT_URL, request.address.normalised.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  if (proxy) curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body ? request.body->size() : 0));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  return curl_easy_perform(c);
}

// Turns the request into the one that a redirect with `status` to `to` asks for.
void redirect(HopRequest& request, WebAddress to, long status) {
  // Credentials stay with the origin they were meant for: another host, or another port (a
  // change of scheme changes the default port), gets none.
  if (to.host != request.address.host || effective_port(to) != effective_port(request.address)) {
    std::erase_if(request.headers, [](const HttpHeader& h) { return h.name == "authorization"; });
  }
  request.address = std::move(to);
  // 301, 302 and 303 turn the request into a plain GET; 307 and 308 repeat it as it was.
  if (status == 301 || status == 302 || status == 303) {
    request.method = HttpMethod::Get;
    request.body.reset();
    std::erase_if(request.headers, [](const HttpHeader& h) { return h.name == "content-type"; });
  }
}

}  // namespace

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // curl is told not to touch signals (its transfers run on several threads at once), so a
    // peer that closes a TLS connection mid-write would otherwise end the whole process; a
    // write then fails with EPIPE instead. Children get the default back (see the launcher).
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::expected<HttpReply, HttpFailure> http_exchange(const HttpRequest& request) {
  http_global_init();
  const auto builder_error = std::unexpected(HttpFailure{HttpFailure::Kind::Builder, {}});

  auto address = parse_address(request.url);
  if (!address) return builder_error;
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) return builder_error;
  }

  // One handle for every hop: curl_easy_reset clears its settings between them.
  EasyHandle easy(curl_easy_init());
  if (!easy) return builder_error;

  const auto deadline = Clock::now() + std::chrono::seconds(std::max(request.timeout_seconds, 0));
  HopRequest next{std::move(*address), request.method, request.body, request.headers};

  for (int redirects = 0;; ++redirects) {
    const auto send_error =
        std::unexpected(HttpFailure{HttpFailure::Kind::Send, next.address.normalised});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return send_error;

    Hop hop;
    hop.address = &next.address;
    hop.wants_body = &request.wants_body;
    hop.may_follow = redirects < kMaxRedirects;
    const CURLcode rc = perform_hop(easy.get(), next, left, hop);

    if (!hop.head_done) return send_error;
    if (hop.too_many_redirects) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::Redirect, next.address.normalised});
    }
    if (hop.follow && hop.next) {
      redirect(next, std::move(*hop.next), hop.status);
      continue;
    }

    HttpReply reply;
    reply.status = static_cast<std::uint16_t>(std::clamp(hop.status, 0L, 65535L));
    if (hop.read_body) {
      reply.body_complete = rc == CURLE_OK && !hop.body_too_large;
      if (reply.body_complete) reply.body = std::move(hop.body);
    }
    return reply;
  }
}

}  // namespace pb::platform
