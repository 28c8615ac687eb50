#include "core/ops/progress.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops {
namespace {

using text::trim;

// The last piece of `text` (split at every CR and LF) that is not blank, trimmed.
std::optional<std::string_view> last_line(std::string_view text) {
  std::size_t end = text.size();
  while (true) {
    const std::size_t sep = end == 0 ? std::string_view::npos : text.find_last_of("\r\n", end - 1);
    const std::size_t begin = sep == std::string_view::npos ? 0 : sep + 1;
    const std::string_view piece = trim(text.substr(begin, end - begin));
    if (!piece.empty()) return piece;
    if (sep == std::string_view::npos) return std::nullopt;
    end = sep;
  }
}

// Where the trailing bytes of `bytes` that start a multi-byte character but do not finish it
// begin; bytes.size() when the bytes end on a character boundary. The cut is always at a byte
// that is no continuation byte, so decoding the two sides apart gives what decoding them whole
// gives.
std::size_t unfinished_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

}  // namespace

Progress::Progress(std::shared_ptr<EventSink> sink, std::uint64_t op_id, std::uint32_t repo_id)
    : sink_(std::move(sink)), op_id_(op_id), repo_id_(repo_id) {}

void Progress::seen(std::string_view chunk) { seen(chunk, Clock::now()); }

void Progress::seen(std::string_view chunk, Clock::time_point now) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    // git's output is read in pieces that may end inside a character: its first bytes wait
    // for the rest instead of each becoming a replacement character.
    std::string_view bytes = chunk;
    if (!partial_.empty()) {
      partial_.append(chunk);
      bytes = partial_;
    }
    const std::size_t cut = unfinished_tail(bytes);
    utf8::append_lossy(buffer_, bytes.substr(0, cut));
    std::string rest(bytes.substr(cut));
    partial_ = std::move(rest);
    const std::size_t end = buffer_.find_last_of("\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxUnterminated) buffer_.clear();
      return;
    }
    const auto found = last_line(std::string_view(buffer_).substr(0, end));
    if (found) line.assign(*found);
    buffer_.erase(0, end + 1);
    if (buffer_.size() > kMaxRemainder) buffer_.clear();
    if (!found) return;
    if (last_emit_) {
      if (now < *last_emit_) return;
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_emit_);
      if (since < kThrottle) return;
    }
    last_emit_ = now;
  }
  if (sink_) {
    sink_->emit("op-progress",
                nlohmann::json{{"repoId", repo_id_}, {"opId", op_id_}, {"line", std::move(line)}});
  }
}

}  // namespace vyn::ops
