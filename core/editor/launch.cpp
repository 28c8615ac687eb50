/*
 * Starts an editor with posix_spawn and hands the wait for it to a detached thread. A bare program
 * name is resolved here against the login PATH or the process's own PATH, because posix_spawn does
 * not search PATH. The environment, arguments and file actions are built first. The spawn then
 * happens in one call, and the child's id goes only to the waiting thread.
 */
#include "core/editor/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/utf8.h"

extern char** environ;

namespace vyn::editor {
namespace {

CoreError not_found(const std::string& program, std::optional<std::string> detail) {
  return CoreError::make(ErrorCode::io,
                         "The program \u201c" + utf8::lossy(program) +
                             "\u201d was not found, so nothing was opened. Set the editor command "
                             "in Settings.",
                         std::move(detail));
}

// 0111 is any execute bit: user, group or other. stat follows links, so a link to an executable
// file counts.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Only absolute entries are tried. An empty or relative entry such as "." is skipped, so a name
// never resolves against the current directory. For example, with "/usr/bin::bin" only /usr/bin is
// searched. The first match wins.
std::optional<std::string> look_up(const std::string& name,
                                   const std::optional<std::string>& login_path) {
  std::optional<std::string> path = login_path;
  // An empty login PATH is still used and simply finds nothing; only when it is absent does the
  // search fall back to the environment.
  if (!path) {
    if (const char* own = std::getenv("PATH")) path = own;
  }
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.starts_with('/')) {
      std::string candidate(entry);
      candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

void reap(pid_t pid) {
  int status;
  // The wait is retried after EINTR; any other failure just ends it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<void> launch(const std::vector<std::string>& argv, const std::string& folder,
                    const std::optional<std::string>& login_path) {
  if (argv.empty()) return fail(ErrorCode::bad_request, "No editor to run.");
  for (const auto& arg : argv) {
    // c_str would cut an argument short at a NUL byte, so such arguments are refused before
    // anything starts.
    if (arg.find('\0') != std::string::npos) return fail(ErrorCode::bad_request, "No editor to run.");
  }
  std::string program = argv[0];
  if (!program.empty() && program.find('/') == std::string::npos) {
    auto found = look_up(program, login_path);
    if (!found) return std::unexpected(not_found(program, std::nullopt));
    program = std::move(*found);
  }

  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    // The inherited PATH is dropped only when a login PATH replaces it, so the child sees exactly
    // one PATH.
    if (login_path && std::string_view(*e).starts_with("PATH=")) continue;
    env_text.emplace_back(*e);
  }
  if (login_path) env_text.push_back("PATH=" + *login_path);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // posix_spawn takes non-const char pointers, so the arguments are copied. Both char* vectors
  // point into these strings, which must outlive the spawn call.
  std::vector<std::string> args_text = argv;
  std::vector<char*> args;
  for (auto& a : args_text) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0, 1 and 2 are opened on /dev/null: standard input read-only, output and error
  // write-only.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A process group id of 0 makes the child lead a group of its own, so signals sent to the
  // application's group do not reach the editor.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn reports failure through its return value, not errno. ENOENT gets the same
  // not-found text as a failed lookup, with the system message as detail.
  if (rc != 0) {
    const std::string detail = std::generic_category().message(rc);
    if (rc == ENOENT) return std::unexpected(not_found(argv[0], detail));
    return fail(ErrorCode::io, "Could not start \u201c" + utf8::lossy(argv[0]) + "\u201d to open the file.",
                detail);
  }
  try {
    // The thread only waits; being detached, it ends once the editor has exited.
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: reap now if it has already ended; otherwise it stays a zombie
    // until the application quits, which is harmless next to a failed open.
    int status;
    ::waitpid(pid, &status, WNOHANG);
  }
  return {};
}

}  // namespace vyn::editor
