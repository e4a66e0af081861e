#pragma once
// The page files compiled into the program and how a request path finds one of them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pb::platform {

// Request path ("/index.html", "/assets/index-1a2b3c4d.js") to the file's bytes as one complete
// Brotli stream. The bytes live in static storage; the map only points at them.
using PageFiles = std::map<std::string, std::string_view, std::less<>>;

struct PageFile {
  std::string key;           // the map key that was served
  std::string content_type;  // fits the file's extension
  std::string body;          // the decoded bytes
};

// Decodes one complete Brotli stream; nullopt when it is damaged, truncated or has trailing bytes.
std::optional<std::string> brotli_decode(std::string_view stream);

// The content type for a map key, by its extension; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view key);

// Finds and decodes the file for a request path: the path itself, then with ".html", then with
// "/index.html" appended, then the entry page; a file that does not decode counts as absent.
std::optional<PageFile> serve_page_file(const PageFiles& files, std::string_view request_path);

}  // namespace pb::platform
