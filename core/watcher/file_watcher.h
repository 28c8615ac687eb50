// Watches folders for changes through the one inotify instance of the process. Every watcher
// shares that instance and its reader thread (the per-user limit on instances is small); each
// watcher's handler is called on the reader thread and must only record and signal.
// A FileWatcher is safe to share between threads; its handler never runs after the destructor
// has returned, and the destructor removes every watch it placed.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/watcher/event.h"

namespace vyn::watcher {

class FileWatcher {
 public:
  struct Handler {
    std::function<void(const Event&)> event;
    // A folder that appeared could not be watched (the watch limit, most often): changes inside
    // it go unseen until it is watched again.
    std::function<void(const CoreError&)> error;
  };

  struct Options {
    // True for a folder (absolute path) of a recursive watch that gets no watch, and nothing
    // below it either. Called on the reader thread and on the thread that calls watch() or
    // rewatch(), never from within the handler; it must be quick and thread-safe.
    std::function<bool(const std::string& dir)> prune;
    // The most watches this watcher may hold; more fail as the system's limit does. Lets tests
    // reach the limit without exhausting the user's real one.
    std::size_t max_watches = std::numeric_limits<std::size_t>::max();
  };

  // Fails when the process's inotify instance cannot be made (message "Could not watch {} for
  // changes." naming `name`, the folder the caller means to watch).
  static Result<std::unique_ptr<FileWatcher>> create(Handler handler, Options options,
                                                     const std::string& name);

  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Watches `dir` (absolute, as events should name it): its direct entries, or with `recursive`
  // every folder below it not pruned, including folders that appear later (whose entries are
  // then reported as created). Fails with "Could not watch {} for changes." naming the folder
  // that could not be watched; watches already placed by this call stay until unwatch().
  Result<void> watch(const std::string& dir, bool recursive);
  // Removes the watches of `dir` and, for a recursive watch, of every folder below it.
  void unwatch(const std::string& dir);
  // Asks the prune predicate again for every folder of the recursive watches: folders no longer
  // pruned get their watches, folders now pruned lose theirs.
  Result<void> rewatch();
  // Whether `dir` has its watch now (a watched folder that was deleted has none).
  bool watching(const std::string& dir) const;
  // The number of folders watched now.
  std::size_t watch_count() const;

  struct Client;

 private:
  explicit FileWatcher(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  std::shared_ptr<Client> client_;
};

// The error of a folder that cannot be watched: "Could not watch {} for changes." with `detail`.
CoreError watch_error(const std::string& dir, std::string detail);

}  // namespace vyn::watcher
