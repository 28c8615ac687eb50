/*
 * Holds together the back end's long-lived parts. assemble loads the store and wraps the sink. It
 * builds the repository manager when git started, and otherwise keeps git's error in its place. It
 * then gives the launcher a PATH built from the manager's login path; the constructor only stores
 * what it is given. Folders open through spawn_open, which runs the manager's open in the
 * background. open_later also records them in handed_ and queues them in opened_ until
 * take_opened_paths collects them. Timing marks are cleaned and kept in a bounded deque under
 * perf_mutex_. The launcher methods and quit pass straight through to cli::Launcher and the child
 * set.
 */
#include "core/core.h"

#include <cstdlib>

#include "core/mask.h"
#include "core/repo/paths.h"
#include "core/store/store_memory.h"
#include "core/utf8.h"

namespace vyn {

std::shared_ptr<Core> Core::assemble(std::filesystem::path config_dir,
                                     std::optional<std::filesystem::path> launch_path,
                                     std::shared_ptr<EventSink> shell_sink,
                                     std::shared_ptr<git::CommandLog> log,
                                     Result<git::GitRunner> git,
                                     std::shared_ptr<git::ChildSet> children,
                                     std::optional<std::string> launch_problem) {
  // The default set is the runner's, so quit ends git runs and the launcher's shells together.
  if (!children) children = git ? git->children() : std::make_shared<git::ChildSet>();
  auto store = store::Store::load(std::move(config_dir));
  auto sink = std::make_shared<mask::MaskingSink>(std::move(shell_sink));

  // This placeholder is overwritten on both branches below.
  Result<std::shared_ptr<repo::RepoManager>> repos = fail(CoreError{});
  std::optional<std::string> login_path;
  if (git) {
    auto manager = repo::RepoManager::create(std::move(*git), sink);
    manager->set_fetch_interval(store->settings().fetch_interval_secs);
    manager->set_memory(std::make_shared<store::StoreMemory>(store));
    // Without git, login_path stays none and env_paths gets none.
    login_path = manager->login_path();
    repos = std::move(manager);
  } else {
    // Git's error is kept as the start-up problem; repos() returns it and app_state reports it as
    // text.
    repos = std::unexpected(std::move(git.error()));
  }

  std::optional<std::string> launch_text;
  if (launch_path) launch_text = repo::path_string(*launch_path);

  auto launcher = std::make_shared<cli::Launcher>(cli::env_paths(login_path), sink, children);
  return std::make_shared<Core>(std::move(repos), std::move(launch_text), std::move(log),
                                std::move(store), std::move(sink), std::move(launcher),
                                std::move(children), std::move(launch_problem));
}

Core::Core(Result<std::shared_ptr<repo::RepoManager>> repos,
           std::optional<std::string> launch_path, std::shared_ptr<git::CommandLog> log,
           std::shared_ptr<store::Store> store, std::shared_ptr<EventSink> sink,
           std::shared_ptr<cli::Launcher> launcher, std::shared_ptr<git::ChildSet> children,
           std::optional<std::string> launch_problem)
    : repos_(std::move(repos)),
      launch_path_(std::move(launch_path)),
      launch_problem_(std::move(launch_problem)),
      log_(std::move(log)),
      store_(std::move(store)),
      sink_(std::move(sink)),
      launcher_(std::move(launcher)),
      children_(std::move(children)) {
  // The launch folder is registered like folders handed over later, so folder_named resolves it
  // the same way.
  if (launch_path_) handed_.add(*launch_path_);
}

Result<std::shared_ptr<repo::RepoManager>> Core::repos() const { return repos_; }

Result<std::string> Core::repo_root(std::uint32_t id) const {
  auto manager = repos();
  if (!manager) return fail(std::move(manager.error()));
  auto repo = (*manager)->get(id);
  if (!repo) return fail(std::move(repo.error()));
  return (*repo)->root;
}

void Core::spawn_open(const std::shared_ptr<repo::RepoManager>& manager, std::string path) {
  // Not adopted and not made exact: the page adopts the repository when it opens the tab.
  manager->spawn_background([manager, path = std::move(path)] {
    (void)manager->open(path, /*adopt=*/false, /*exact=*/false);
  });
}

void Core::open_later(std::vector<std::string> paths) {
  if (paths.empty()) return;
  // Folders are registered before the page hears of them, so the names it sends back already
  // resolve.
  for (const auto& path : paths) handed_.add(path);
  // Without a manager, the folders are still queued and the event is still sent, so the page
  // learns of them.
  if (repos_) {
    for (const auto& path : paths) spawn_open(*repos_, path);
  }
  {
    std::lock_guard lock(opened_mutex_);
    opened_.insert(opened_.end(), std::make_move_iterator(paths.begin()),
                   std::make_move_iterator(paths.end()));
  }
  // The payload is empty; the page fetches the list with take_opened_paths. The event is emitted
  // after the lock is released.
  sink_->emit("paths-opened", nlohmann::json::object());
}

std::vector<std::string> Core::take_opened_paths() {
  std::lock_guard lock(opened_mutex_);
  // The queue is left empty, so each folder is delivered once.
  return std::exchange(opened_, {});
}

void Core::open_startup_repos() {
  if (!repos_) return;
  // Saved tabs are spawned before the launch folder, but the opens run in the background, so they
  // may finish in any order.
  for (auto& tab : store_->session().tabs) spawn_open(*repos_, std::move(tab));
  if (launch_path_) spawn_open(*repos_, *launch_path_);
}

void Core::perf_mark(std::string_view name, double ms) {
  std::string clean = sanitize_mark_name(name);
  std::lock_guard lock(perf_mutex_);
  while (perf_marks_.size() >= kMaxPerfMarks) perf_marks_.pop_front();
  perf_marks_.push_back({std::move(clean), ms});
}

std::vector<PerfMark> Core::perf_marks() const {
  std::lock_guard lock(perf_mutex_);
  return {perf_marks_.begin(), perf_marks_.end()};
}

AppState Core::app_state() const {
  AppState state;
  state.recents = store_->recents();
  state.session = store_->session();
  state.settings = store_->settings();
  state.launch_path = launch_path_;
  state.launch_problem = launch_problem_;
  // HOME is reported only when it is set and non-empty.
  if (const char* home = std::getenv("HOME"); home && *home) {
    state.home_dir = utf8::lossy(home);
  }
  state.settings_problem = store_->problem();
  state.git_problem = repos_ ? git_problem((*repos_)->runner().version())
                            : startup_problem_text(repos_.error());
  state.cli = cli_status();
  return state;
}

void Core::start_cli(std::optional<std::filesystem::path> shell) {
  launcher_->start(std::move(shell));
}

void Core::set_cli_program(std::filesystem::path program) {
  launcher_->set_program(std::move(program));
}

Result<cli::CliStatus> Core::install_cli(const std::string& folder) {
  return launcher_->install(folder);
}

Result<cli::UninstallReply> Core::uninstall_cli() { return launcher_->uninstall(); }

cli::CliStatus Core::cli_status() const { return launcher_->status(); }

void Core::quit() { children_->quit(); }

bool Core::wait_idle(std::chrono::milliseconds limit) const {
  // Without a manager nothing runs in the background here, so this returns true at once.
  return !repos_ || (*repos_)->wait_idle(limit);
}

// Control bytes below 0x20 and 0x7F become a space. The two-byte sequences C2 80 to C2 9F become
// one space: "a\tb" gives "a b", and "\xC2\x85" gives " ". Every other byte is copied as it is.
std::string sanitize_mark_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080 to U+009F
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

}  // namespace vyn
