// Brotli decoding and the request-path lookup of the embedded page files.
#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/page_files.h"

namespace pb::platform {

// Decodes through a 16 KiB buffer, appending what each pass fills; a full buffer loops for more,
// while a request for more input means the whole input was already given and the stream is cut
// short, so it fails.
std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> buf{};
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // One complete stream and nothing behind it.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends early
  }
}

std::string content_type_for(std::string_view key) {
  // Takes the text after the last dot of the last path part: "/a.b/c" has no extension, "x.tar.gz"
  // gives "gz", and matching is case-sensitive, so "INDEX.HTML" gets application/octet-stream.
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  struct Kind {
    std::string_view ext, type;
  };
  // WebKit runs a module script only when it is served as JavaScript.
  static constexpr Kind kinds[] = {
      {"html", "text/html"},      {"htm", "text/html"},        {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},         {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},        {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"txt", "text/plain"},      {"wasm", "application/wasm"}};
  for (const auto& k : kinds)
    if (k.ext == ext) return std::string(k.type);
  return "application/octet-stream";
}

namespace {

// "index.html" and "/index.html" name the same file: the parts of the path joined by "/" behind
// one leading "/".
std::string map_key(std::string_view path) {
  std::string key;
  std::size_t pos = 0;
  // Empty parts are skipped, so "a//b/" becomes "/a/b"; the <= lets the last part, with no slash
  // after it, be taken too.
  while (pos <= path.size()) {
    const auto end = std::min(path.find('/', pos), path.size());
    if (end > pos) {
      key += '/';
      key += path.substr(pos, end - pos);
    }
    pos = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::optional<PageFile> decode_entry(const PageFiles& files, const std::string& key) {
  const auto it = files.find(key);
  if (it == files.end()) return std::nullopt;
  // An entry that fails to decode is treated like a missing one, so the next candidate is tried.
  auto body = brotli_decode(it->second);
  if (!body) return std::nullopt;
  return PageFile{key, content_type_for(key), std::move(*body), {}};
}

}  // namespace

std::optional<PageFile> serve_page_file(const PageFiles& files, std::string_view request_path,
                                        std::string_view content_security_policy) {
  std::string_view path = request_path;
  // An empty request path asks for the index page.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.remove_prefix(1);
  }
  const std::string key = map_key(path);
  // For the root the tail is empty, so the third candidate is "/index.html" and not
  // "//index.html".
  const std::string tail = key == "/" ? "" : key;
  for (const std::string& candidate :
       {key, key + ".html", tail + "/index.html", std::string("/index.html")}) {
    if (auto found = decode_entry(files, candidate)) {
      // The header is added only when a policy is given.
      if (!content_security_policy.empty())
        found->headers.push_back({"Content-Security-Policy", std::string(content_security_policy)});
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace pb::platform
