#include "core/watcher/file_watcher.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vyn::watcher {

namespace {

// Access events are not asked for: nothing here acts on them.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string limit_text() {
  return "The system's limit on watched folders was reached "
         "(fs.inotify.max_user_watches).";
}

bool under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

struct FileWatcher::Client {
  Handler handler;
  Options options;

  std::mutex deliver_mutex;
  bool alive = true;  // guarded by deliver_mutex

  // Guarded by the hub's mutex.
  struct Dir {
    int wd = -1;
    bool recursive = false;
  };
  bool removed = false;
  std::map<std::string, Dir> dirs;
  std::map<std::string, bool> roots;  // root → recursive

  bool pruned(const std::string& dir) const {
    return options.prune && options.prune(dir);
  }

  void deliver(const Event& event) {
    std::lock_guard lock(deliver_mutex);
    if (alive && handler.event) handler.event(event);
  }
  void deliver(const CoreError& error) {
    std::lock_guard lock(deliver_mutex);
    if (alive && handler.error) handler.error(error);
  }
};

namespace {

using Client = FileWatcher::Client;

// The process's one inotify instance, its reader thread and the map from watch descriptors to
// the clients that hold them. inotify gives one descriptor per folder however often it is added,
// so a folder watched by two clients (nested repositories) is held by both and removed with the
// last one. Never destroyed: the reader thread lives as long as the process.
class Hub {
 public:
  static Result<Hub*> get(const std::string& name) {
    static std::mutex made_mutex;
    static Hub* made = nullptr;
    std::lock_guard lock(made_mutex);
    if (made != nullptr) return made;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      return fail(watch_error(name, "inotify_init1: " + errno_text(error)));
    }
    auto* hub = new Hub(fd);
    try {
      std::thread([hub] { hub->read_loop(); }).detach();
    } catch (const std::system_error& e) {
      ::close(fd);
      delete hub;
      return fail(watch_error(name, std::string("could not start the watch thread: ") + e.what()));
    }
    made = hub;
    return made;
  }

  void enrol(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
  }

  // Removes every watch of `client`; no watch is added for it afterwards.
  void drop(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(mutex_);
    client->removed = true;
    for (auto& [dir, watch] : client->dirs) release(*client, dir, watch.wd);
    client->dirs.clear();
    client->roots.clear();
    std::erase(clients_, client);
  }

  // Watches `root` and, when recursive, the folders below it that are not pruned. Every path
  // met on the way is appended to `seen` when given (entries of a folder that appeared) and
  // every folder watched or already watched to `visited` when given. Folders that vanish or
  // cannot be read during the walk are passed over; the first other failure ends the walk.
  // `strict` makes a missing or unreadable root a failure too.
  Result<void> walk(const std::shared_ptr<Client>& client, const std::string& root,
                    bool recursive, bool strict, std::vector<std::string>* seen,
                    std::set<std::string>* visited) {
    std::vector<std::string> stack{root};
    bool first = strict;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      const int error = add(client, dir, recursive);
      if (error == kDropped) return {};
      if (error != 0) {
        const bool gone = error == ENOENT || error == ENOTDIR || error == EACCES;
        if (!first && gone) continue;
        return fail(watch_error(dir, error == ENOSPC ? limit_text()
                                                     : "inotify_add_watch: " + errno_text(error)));
      }
      first = false;
      if (visited != nullptr) visited->insert(dir);
      if (!recursive) continue;
      DIR* handle = ::opendir(dir.c_str());
      if (handle == nullptr) continue;
      while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(dir, name);
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (seen != nullptr) seen->push_back(path);
        if (is_dir && !client->pruned(path)) stack.push_back(std::move(path));
      }
      ::closedir(handle);
    }
    return {};
  }

  void set_root(Client& client, const std::string& root, bool recursive) {
    std::lock_guard lock(mutex_);
    if (!client.removed) client.roots[root] = recursive;
  }

  // Removes the watch of `dir` and, with `below`, of every folder under it.
  void remove(Client& client, const std::string& dir, bool below) {
    std::lock_guard lock(mutex_);
    remove_locked(client, dir, below, nullptr);
  }

  // After a re-walk: removes the watches under `root` of folders the walk did not reach.
  void keep_only(Client& client, const std::string& root, const std::set<std::string>& keep) {
    std::lock_guard lock(mutex_);
    remove_locked(client, root, true, &keep);
  }

  std::map<std::string, bool> roots(const Client& client) {
    std::lock_guard lock(mutex_);
    return client.roots;
  }

  bool holds(const Client& client, const std::string& dir) {
    std::lock_guard lock(mutex_);
    return client.dirs.contains(dir);
  }

  std::size_t count(const Client& client) {
    std::lock_guard lock(mutex_);
    return client.dirs.size();
  }

  void forget_root(Client& client, const std::string& root) {
    std::lock_guard lock(mutex_);
    client.roots.erase(root);
  }

 private:
  struct Holder {
    std::shared_ptr<Client> client;
    std::string dir;
    bool recursive = false;
  };

  explicit Hub(int fd) : fd_(fd) {}

  // What add() answers for a client already dropped: its walks end at once.
  static constexpr int kDropped = -1;

  // 0, kDropped, or the errno of the failed add.
  int add(const std::shared_ptr<Client>& client, const std::string& dir, bool recursive) {
    std::lock_guard lock(mutex_);
    if (client->removed) return kDropped;
    if (auto it = client->dirs.find(dir); it != client->dirs.end()) {
      it->second.recursive = it->second.recursive || recursive;
      for (auto& holder : by_wd_[it->second.wd]) {
        if (holder.client == client && holder.dir == dir) holder.recursive = it->second.recursive;
      }
      return 0;
    }
    if (client->dirs.size() >= client->options.max_watches) return ENOSPC;
    const int wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return errno;
    by_wd_[wd].push_back({client, dir, recursive});
    client->dirs[dir] = {wd, recursive};
    return 0;
  }

  void release(Client& client, const std::string& dir, int wd) {
    auto it = by_wd_.find(wd);
    if (it == by_wd_.end()) return;
    std::erase_if(it->second, [&](const Holder& h) { return h.client.get() == &client && h.dir == dir; });
    if (it->second.empty()) {
      inotify_rm_watch(fd_, wd);  // fails only when the folder is gone already
      by_wd_.erase(it);
    }
  }

  void remove_locked(Client& client, const std::string& dir, bool below,
                     const std::set<std::string>* keep) {
    auto it = client.dirs.lower_bound(dir);
    while (it != client.dirs.end() && (it->first == dir || (below && under(it->first, dir)))) {
      if (keep != nullptr && keep->contains(it->first)) {
        ++it;
        continue;
      }
      release(client, it->first, it->second.wd);
      it = client.dirs.erase(it);
    }
  }

  using Delivery = std::pair<std::shared_ptr<Client>, std::variant<Event, CoreError>>;

  void read_loop() {
    // Big enough for hundreds of events per read; aligned as inotify_event needs.
    alignas(inotify_event) static thread_local char buffer[256 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        // Should not happen on an inotify descriptor; do not spin if it does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::vector<Delivery> out;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev, out);
      }
      for (auto& [client, what] : out) {
        if (auto* event = std::get_if<Event>(&what)) {
          client->deliver(*event);
        } else {
          client->deliver(std::get<CoreError>(what));
        }
      }
    }
  }

  void handle(const inotify_event& ev, std::vector<Delivery>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      std::vector<std::pair<std::shared_ptr<Client>, std::map<std::string, bool>>> all;
      {
        std::lock_guard lock(mutex_);
        for (const auto& client : clients_) all.emplace_back(client, client->roots);
      }
      for (auto& [client, roots] : all) {
        // Folders made while events were being dropped were never seen: walk every recursive
        // watch again before the clients go and look at everything.
        for (const auto& [root, recursive] : roots) {
          if (!recursive) continue;
          if (auto walked = walk(client, root, true, false, nullptr, nullptr); !walked) {
            out.emplace_back(client, walked.error());
          }
        }
        out.emplace_back(client, Event{EventKind::other, false, {}});
      }
      return;
    }
    std::vector<Holder> holders;
    {
      std::lock_guard lock(mutex_);
      auto it = by_wd_.find(ev.wd);
      if (it == by_wd_.end()) return;
      if (ev.mask & IN_IGNORED) {
        // The folder is gone (or its watch was removed): forget it everywhere.
        for (const auto& h : it->second) {
          auto d = h.client->dirs.find(h.dir);
          if (d != h.client->dirs.end() && d->second.wd == ev.wd) h.client->dirs.erase(d);
        }
        by_wd_.erase(it);
        return;
      }
      holders = it->second;
    }
    const std::string_view name = ev.len > 0 ? std::string_view(ev.name) : std::string_view();
    const bool self = (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    for (const auto& holder : holders) {
      Event event;
      event.paths.push_back(name.empty() || self ? holder.dir : join(holder.dir, name));
      const std::string& path = event.paths.front();
      if (ev.mask & IN_CREATE) {
        event.kind = EventKind::create;
      } else if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) {
        event.kind = EventKind::modify;
        event.rename = true;
      } else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) {
        event.kind = EventKind::remove;
      } else {
        event.kind = EventKind::modify;
      }
      const bool is_dir = (ev.mask & IN_ISDIR) != 0;
      if (holder.recursive && is_dir && (ev.mask & (IN_MOVED_FROM | IN_DELETE))) {
        // inotify follows the folder, not its path: a folder moved away would report under its
        // old names, and one deleted while a process holds it open keeps its watch until it is
        // closed, so that a new folder of the same name would count as watched already.
        remove(*holder.client, path, true);
      }
      if (ev.mask & IN_DELETE_SELF) remove(*holder.client, holder.dir, false);
      out.emplace_back(holder.client, std::move(event));
      if (holder.recursive && is_dir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) &&
          !holder.client->pruned(path)) {
        // Whatever was put into the folder before its watch existed counts as created.
        std::vector<std::string> seen;
        auto walked = walk(holder.client, path, true, false, &seen, nullptr);
        if (!seen.empty()) out.emplace_back(holder.client, Event{EventKind::create, false, std::move(seen)});
        if (!walked) out.emplace_back(holder.client, walked.error());
      }
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::unordered_map<int, std::vector<Holder>> by_wd_;
  std::vector<std::shared_ptr<Client>> clients_;
};

Hub& hub() {
  // Only reached through a FileWatcher, which exists only once the hub was made.
  return **Hub::get({});
}

}  // namespace

CoreError watch_error(const std::string& dir, std::string detail) {
  return CoreError::make(ErrorCode::io, "Could not watch " + dir + " for changes.",
                         std::move(detail));
}

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(Handler handler, Options options,
                                                         const std::string& name) {
  auto made = Hub::get(name);
  if (!made) return fail(made.error());
  auto client = std::make_shared<Client>();
  client->handler = std::move(handler);
  client->options = std::move(options);
  (*made)->enrol(client);
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(client)));
}

FileWatcher::~FileWatcher() {
  {
    std::lock_guard lock(client_->deliver_mutex);
    client_->alive = false;
  }
  hub().drop(client_);
}

Result<void> FileWatcher::watch(const std::string& dir, bool recursive) {
  hub().set_root(*client_, dir, recursive);
  return hub().walk(client_, dir, recursive, true, nullptr, nullptr);
}

void FileWatcher::unwatch(const std::string& dir) {
  auto roots = hub().roots(*client_);
  auto it = roots.find(dir);
  const bool recursive = it != roots.end() && it->second;
  hub().forget_root(*client_, dir);
  hub().remove(*client_, dir, recursive);
}

Result<void> FileWatcher::rewatch() {
  for (const auto& [root, recursive] : hub().roots(*client_)) {
    if (!recursive) continue;
    std::set<std::string> visited;
    auto walked = hub().walk(client_, root, true, false, nullptr, &visited);
    if (!walked) return walked;
    hub().keep_only(*client_, root, visited);
  }
  return {};
}

std::size_t FileWatcher::watch_count() const { return hub().count(*client_); }

bool FileWatcher::watching(const std::string& dir) const { return hub().holds(*client_, dir); }

}  // namespace vyn::watcher
