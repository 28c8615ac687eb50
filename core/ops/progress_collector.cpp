#include "core/ops/progress_collector.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/dto/op_request.h"
#include "core/ops/context.h"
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

std::function<void(std::string_view)> progress_shim(std::shared_ptr<Progress> progress) {
  return [progress = std::move(progress)](std::string_view chunk) { progress->seen(chunk); };
}

}  // namespace vyn::ops

namespace vyn::ops::progress {
namespace {

template <class T, class... Us>
constexpr bool is_any_of = (std::is_same_v<T, Us> || ...);

}  // namespace

std::string_view kind_word(InProgressKind kind) { return git::progress::kind_name(kind); }

Result<std::optional<git::progress::StateFiles>> state_files(const OpContext& ctx) {
  return git::progress::StateFiles::read(ctx.runner, ctx.cwd);
}

Result<std::optional<InProgressKind>> read_kind(const OpContext& ctx) {
  return git::progress::read_kind(ctx.runner, ctx.cwd);
}

Result<std::vector<std::string>> unmerged_paths(const OpContext& ctx) {
  auto out = ctx.read({"ls-files", "--unmerged", "-z"});
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return fail(ErrorCode::git_failed, "Could not read the index", out->err);
  std::vector<std::string> paths;
  std::string_view rest = out->out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view record = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    // git's bytes: the paths are staged by name, and a replaced name matches no file.
    paths.emplace_back(record.substr(tab + 1));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::string named(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 3) out += "…";
  return out;
}

std::optional<std::string> refused_while(const dto::OpRequest& request, InProgressKind kind,
                                         const std::optional<std::string>& current) {
  using R = dto::OpRequest;
  const std::string word(kind_word(kind));
  if (std::holds_alternative<R::Commit>(request.body)) {
    if (kind == InProgressKind::merge) return std::nullopt;
    return "A " + word +
           " is in progress: Continue commits its changes and goes on (or abort it). A commit of "
           "its own would end up in the middle of it.";
  }
  const bool refused = std::visit(
      [&current](const auto& body) -> bool {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, R::CreateBranch>) {
          return body.checkout;
        } else if constexpr (std::is_same_v<T, R::Pull>) {
          return current && *current == body.branch;
        } else {
          return is_any_of<T, R::CheckoutBranch, R::CheckoutRemote, R::CheckoutCommit, R::Merge,
                           R::Rebase, R::CherryPick, R::Revert, R::StashSave, R::StashApply,
                           R::StashPop, R::StashBranch>;
        }
      },
      request.body);
  if (!refused) return std::nullopt;
  return "A " + word +
         " is in progress: continue it or abort it first. Until then this would change what it "
         "is working on.";
}

CoreError nothing_in_progress() {
  return CoreError::make(ErrorCode::nothing_to_do,
                         "Nothing is in progress: there is no merge, rebase, cherry-pick or revert "
                         "to continue or abort.");
}

}  // namespace vyn::ops::progress
