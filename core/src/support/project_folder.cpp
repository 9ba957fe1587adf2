#include "support/project_folder.h"

#include <optional>
#include <vector>

#include "support/files.h"

namespace tamsel::project_folder {
namespace {

// A name of many dashes has many readings; past this many looks at the disk
// the plain reading stands.
constexpr int kMostChecks = 256;

class Walk {
 public:
  explicit Walk(std::vector<std::string_view> segments) : segments_(std::move(segments)) {}

  std::optional<std::string> run() { return from(1, "", std::string(segments_[0])); }

 private:
  bool is_folder(const std::string& path) {
    if (checks_left_ <= 0) return false;
    --checks_left_;
    return files::is_dir_following_links(path);
  }

  // `folder` exists; `component` is the name being spelt after it.
  std::optional<std::string> from(std::size_t next, const std::string& folder,
                                  const std::string& component) {
    const std::string closed = folder + "/" + component;
    if (next == segments_.size()) {
      if (is_folder(closed)) return closed;
      return std::nullopt;
    }
    if (is_folder(closed)) {
      if (auto found = from(next + 1, closed, std::string(segments_[next]))) return found;
    }
    if (checks_left_ <= 0) return std::nullopt;
    return from(next + 1, folder, component + "-" + std::string(segments_[next]));
  }

  std::vector<std::string_view> segments_;
  int checks_left_ = kMostChecks;
};

}  // namespace

std::string decode(std::string_view encoded) {
  if (encoded.empty()) return {};
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = encoded.find('-', start);
    segments.push_back(encoded.substr(start, dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (auto on_disk = Walk(std::move(segments)).run()) return *on_disk;
  std::string plain = "/";
  for (char c : encoded) plain.push_back(c == '-' ? '/' : c);
  return plain;
}

}  // namespace tamsel::project_folder
