#pragma once
// The page files compiled into the program and how a request path finds one of them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb::platform {

// Request path ("/index.html", "/assets/index-1a2b3c4d.js") to the file's bytes as one complete
// Brotli stream. The bytes live in static storage; the map only points at them.
using PageFiles = std::map<std::string, std::string_view, std::less<>>;

struct Header {
  std::string name;
  std::string value;
};

struct PageFile {
  std::string key;              // the map key that was served
  std::string content_type;     // fits the file's extension
  std::string body;             // the decoded bytes
  std::vector<Header> headers;  // sent with the file
};

// Decodes one complete Brotli stream; nullopt when it is damaged, truncated or has trailing bytes.
std::optional<std::string> brotli_decode(std::string_view stream);

// The content type for a map key, by its extension; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view key);

// Finds and decodes the file for a request path: the path itself, then with ".html", then with
// "/index.html" appended, then the entry page; a file that does not decode counts as absent.
// The file goes out with the content security policy given (none when it is empty).
std::optional<PageFile> serve_page_file(const PageFiles& files, std::string_view request_path,
                                        std::string_view content_security_policy);

}  // namespace pb::platform
