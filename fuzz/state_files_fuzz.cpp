// The in-progress readers of git's state files (MERGE_MSG, the rebase folders' numbers and
// names, the sequencer's todo, the *_HEAD files) and the conflict-marker scan. The input is cut
// at 0x01 into the contents of those files, written into a scratch git folder; the first byte
// chooses which of them exist. What comes back must be text, ids must be ids, and the marker
// scan must agree with a plain line-by-line reading.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/git/conflict_judge.h"
#include "core/git/in_progress.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::progress;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path root = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vyn-fuzz-state-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return root;
}

void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A line starts with exactly `size` copies of "<" or ">" and then ends or goes on after a
// space or tab; lines end at "\n", a "\r" before it does not count.
bool plain_marker_scan(std::string_view content, std::uint32_t size) {
  std::size_t begin = 0;
  while (begin < content.size()) {
    std::size_t end = content.find('\n', begin);
    if (end == std::string_view::npos) end = content.size();
    std::string line(content.substr(begin, end - begin));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char marker : {'<', '>'}) {
      std::size_t run = 0;
      while (run < line.size() && line[run] == marker) ++run;
      if (run != size || run == 0) continue;
      if (run == line.size() || line[run] == ' ' || line[run] == '\t') return true;
    }
    begin = end + 1;
  }
  return false;
}

bool only_number(std::string_view text) {
  text = text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest = fuzz::as_text(data + 1, size - 1);
  std::array<std::string_view, 8> piece{};
  for (std::size_t i = 0; i < piece.size() && !rest.empty(); ++i) {
    const std::size_t cut = rest.find('\x01');
    piece[i] = rest.substr(0, cut);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
  }

  const fs::path git = scratch() / "git";
  fs::remove_all(git);
  fs::create_directories(git);
  const StateFiles files{git / "MERGE_HEAD",   git / "CHERRY_PICK_HEAD", git / "REVERT_HEAD",
                         git / "rebase-merge", git / "rebase-apply",     git / "MERGE_MSG",
                         git / "sequencer",    git / "REBASE_HEAD"};
  const bool merge_folder = flags & 1;
  const fs::path rebase = merge_folder ? files.rebase_merge : files.rebase_apply;
  put(files.merge_msg, piece[0]);
  if (flags & 2) {
    put(rebase / "head-name", piece[1]);
    put(rebase / (merge_folder ? "msgnum" : "next"), piece[2]);
    put(rebase / (merge_folder ? "end" : "last"), piece[3]);
    put(rebase / "onto", piece[6]);
    if (flags & 8) put(rebase / "applying", "");
    if (flags & 16) put(rebase / "amend", "");
  }
  put(files.sequencer / "todo", piece[4]);
  if (flags & 4) put(files.merge_head, piece[5]);
  if (flags & 32) put(files.cherry_pick_head, piece[5]);
  if (flags & 64) put(files.rebase_head, piece[5]);

  const auto kind = files.kind();
  if ((flags & 2) && (merge_folder || !(flags & 8))) FUZZ_CHECK(kind == InProgressKind::rebase);

  const RebaseStep step = files.rebase_step();
  if (step.step) FUZZ_CHECK((flags & 2) && only_number(piece[2]));
  if (step.total) FUZZ_CHECK((flags & 2) && only_number(piece[3]));

  for (InProgressKind k : {InProgressKind::merge, InProgressKind::rebase,
                           InProgressKind::cherry_pick, InProgressKind::revert}) {
    for (const auto& id : {files.stopped_commit(k), files.incoming_commit(k)}) {
      if (!id) continue;
      FUZZ_CHECK(id->size() == 40 || id->size() == 64);
      FUZZ_CHECK(text::is_hex_id(*id));
    }
  }

  if (const auto name = files.rebase_head_name()) {
    FUZZ_CHECK(flags & 2);
    FUZZ_CHECK(fuzz::is_text(*name));
  }
  if (const auto subject = files.merge_msg_subject()) {
    FUZZ_CHECK(!subject->empty() && fuzz::is_text(*subject));
    FUZZ_CHECK(subject->find('\n') == std::string::npos);
    FUZZ_CHECK(!subject->starts_with('#'));
    FUZZ_CHECK(text::trim(*subject).size() == subject->size());
  }

  const std::uint32_t marker_size = 1 + flags % 9;
  FUZZ_CHECK(has_marker_line(piece[7], marker_size) == plain_marker_scan(piece[7], marker_size));
  return 0;
}
