#include "devserver/assets.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vyn::devserver {
namespace {

struct Known {
  std::string_view extension;
  std::string_view type;
};

constexpr Known kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
};

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

}  // namespace

std::string media_type_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(file_name.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& known : kTypes) {
      if (known.extension == ext) return std::string(known.type);
    }
  }
  return "application/octet-stream";
}

std::optional<Asset> find_asset(const std::filesystem::path& root, std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path relative;
  std::string_view last;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= std::string(part);
    last = part;
  }
  // A path with no file extension is one of the page's own routes: the page answers it.
  if (last.empty() || last.find('.') == std::string_view::npos) relative = "index.html";
  auto body = read_regular_file(root / relative);
  if (!body) return std::nullopt;
  return Asset{std::move(*body), media_type_of(relative.filename().string())};
}

}  // namespace vyn::devserver
