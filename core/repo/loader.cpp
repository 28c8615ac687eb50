#include "core/repo/loader.h"

#include <condition_variable>
#include <deque>

#include "core/git/log.h"
#include "core/repo/reload.h"
#include "core/rt/task.h"

namespace vyn::repo::loader {
namespace {

using Clock = std::chrono::steady_clock;
using Page = std::vector<git::log::Commit>;

// The reader never waits for the appender: pages queue without bound.
class PageChannel {
 public:
  void send(Page page) {
    {
      std::lock_guard lock(mutex_);
      queued_ += page.size();
      pages_.push_back(std::move(page));
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_one();
  }
  // The pages queued so far joined into one, up to about `most` commits, waiting at most
  // `gather` for that many to queue up; none once the channel is closed and drained (or on a
  // stop). Git's output arrives in small pieces: one slot-lock hold for many of them keeps the
  // lock free for row requests far more often than one hold per piece.
  std::optional<Page> receive(std::stop_token st, std::size_t most,
                              std::chrono::milliseconds gather) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, st, [&] { return !pages_.empty() || closed_; });
    if (pages_.empty()) return std::nullopt;
    cv_.wait_for(lock, st, gather, [&] { return queued_ >= most || closed_; });
    if (pages_.empty()) return std::nullopt;  // a stop with nothing left
    Page page = take_front();
    while (!pages_.empty() && page.size() + pages_.front().size() <= most) {
      Page next = take_front();
      page.insert(page.end(), std::make_move_iterator(next.begin()),
                  std::make_move_iterator(next.end()));
    }
    return page;
  }

 private:
  Page take_front() {
    Page page = std::move(pages_.front());
    pages_.pop_front();
    queued_ -= page.size();
    return page;
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Page> pages_;
  std::size_t queued_ = 0;  // commits in pages_
  bool closed_ = false;
};

enum class AppendEnd { completed, superseded };

class LoadTask {
 public:
  LoadTask(std::shared_ptr<Repo> repo, std::uint64_t load, std::shared_ptr<EventSink> sink,
           std::vector<std::string> args)
      : repo_(std::move(repo)), load_(load), sink_(std::move(sink)), args_(std::move(args)) {}

  void run(std::stop_token st) {
    try {
      load(st);
    } catch (...) {
      // Even the failed end could not be written: at least the load no longer shows.
    }
    if (!finished_) clear_load_id(*repo_, load_);
  }

 private:
  void load(std::stop_token st) {
    const std::string cwd = repo_->worktree();
    PageChannel channel;
    // Cut by the task's abort, and by an appender that gave up, so that git stops either way.
    std::stop_source cut;
    std::stop_callback forward(st, [&] { cut.request_stop(); });
    std::optional<AppendEnd> end;
    std::optional<CoreError> thrown;
    Result<void> read_result;
    {
      rt::Task appender = rt::Task::spawn([&](std::stop_token) {
        try {
          end = append_pages(channel, st);
          // A newer load took the slot: what git still sends would be refused.
          if (end == AppendEnd::superseded) cut.request_stop();
        } catch (const std::exception& e) {
          thrown = load_failed(e.what());
          cut.request_stop();
        } catch (...) {
          thrown = load_failed("unknown exception");
          cut.request_stop();
        }
      });
      try {
        read_result = git::log::read(
            repo_->runner, cwd, args_, [&](Page&& page) { channel.send(std::move(page)); },
            cut.get_token());
      } catch (const std::exception& e) {
        read_result = fail(load_failed(e.what()));
      } catch (...) {
        read_result = fail(load_failed("unknown exception"));
      }
      channel.close();
      appender.join();
    }
    if (st.stop_requested()) return;
    if (thrown) {
      finish(fail(std::move(*thrown)));
    } else if (end == AppendEnd::completed) {
      finish(read_result);
    }
  }

  static CoreError load_failed(std::string what) {
    return CoreError::make(ErrorCode::io, "The task failed", std::move(what));
  }

  AppendEnd append_pages(PageChannel& channel, std::stop_token st) {
    while (auto page = channel.receive(st, kMostCommitsPerHold, kGatherPages)) {
      std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
      Dropped replaced;  // after the lock is released
      const bool current = repo_->write_slot([&](Slot& slot) {
        if (slot.load_count != load_) return false;
        bool publish = false;
        if (!slot.pending) {
          if (slot.state.append(std::move(*page))) {
            slot.state.set_generation(slot.state.generation() + 1);
            publish = true;
          } else {
            publish = due(slot.state.row_count());
          }
        } else {
          slot.pending->append(std::move(*page));
          if (slot.pending->row_count() >= slot.state.row_count()) {
            replaced.take(slot.promote_pending());
            publish = true;
          }
        }
        if (publish) {
          last_publish_ = Clock::now();
          ++slot.seq;
          to_publish.emplace(slot.snapshot(repo_->identity(), true), slot.seq);
        }
        return true;
      });
      if (!current) return AppendEnd::superseded;
      if (to_publish) repo_->publish(*sink_, to_publish->first, to_publish->second);
    }
    return AppendEnd::completed;
  }

  bool due(std::uint32_t rows) const {
    if (!last_publish_) return rows >= kFirstPublishRows;
    const auto now = Clock::now();
    return now >= *last_publish_ && now - *last_publish_ >= kPublishInterval;
  }

  void finish(const Result<void>& read_result) {
    std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
    Dropped dropped;  // after the lock is released
    repo_->write_slot([&](Slot& slot) {
      if (slot.load_count != load_) return;
      dropped.take(slot.promote_pending());
      if (slot.state.log_read()) slot.state.set_generation(slot.state.generation() + 1);
      if (read_result) slot.last_load_duration = Clock::now() - slot.load_started;
      slot.reload_wanted = !read_result.has_value();
      repo_->load_id.set(std::nullopt);
      finished_ = true;
      if (auto follow_up = std::exchange(slot.follow_up, std::nullopt)) {
        // What changed while this load ran: absorbed, or loaded next (which stops nothing but
        // this task, which is done).
        absorb_facts(repo_, slot, sink_, std::move(follow_up->facts), std::move(follow_up->view),
                     false, follow_up->since, dropped);
      }
      ++slot.seq;
      to_publish.emplace(slot.snapshot(repo_->identity(), repo_->is_loading().has_value()),
                         slot.seq);
    });
    if (!to_publish) return;
    if (read_result) {
      repo_->clear_held_error(ErrorKind::history_load);
    } else {
      repo_->report_error(*sink_, ErrorKind::history_load,
                          error_payload(repo_->id, read_result.error()));
    }
    try {
      // Another task may have sent a newer snapshot first, which carries this end: its
      // failure is this end's.
      auto unsent = repo_->publish(*sink_, to_publish->first, to_publish->second);
      if (unsent && read_result) end_unshown(std::move(*unsent));
    } catch (const std::exception& e) {
      if (read_result) end_unshown(e.what());
    } catch (...) {
      if (read_result) end_unshown("unknown exception");
    }
  }

  // The load's end never reached the client, which may still wait for it: only a fresh load
  // brings it the history again, and the user learns why.
  void end_unshown(std::string what) {
    repo_->write_slot([&](Slot& slot) {
      if (slot.load_count == load_) slot.reload_wanted = true;
    });
    repo_->report_error(*sink_, ErrorKind::history_load,
                        error_payload(repo_->id, load_failed(std::move(what))));
  }

  std::shared_ptr<Repo> repo_;
  std::uint64_t load_;
  std::shared_ptr<EventSink> sink_;
  std::vector<std::string> args_;
  std::optional<Clock::time_point> last_publish_;
  bool finished_ = false;
};

}  // namespace

void start_load(const std::shared_ptr<Repo>& repo, Slot& slot, std::shared_ptr<EventSink> sink) {
  if (slot.closed) return;
  const std::uint64_t load = ++slot.load_count;
  slot.reload_wanted = false;
  slot.load_started = slot.load_carries_since = Clock::now();
  slot.load_took_over = false;
  repo->load_id.set(load);
  auto args = slot.pending ? slot.pending->log_args() : slot.state.log_args();
  auto task = std::make_shared<LoadTask>(repo, load, std::move(sink), std::move(args));
  rt::Task handle = rt::Task::spawn([task](std::stop_token st) { task->run(st); });

  rt::Task previous;
  {
    std::lock_guard lock(repo->loader_mutex);
    previous = std::exchange(repo->loader, std::move(handle));
  }
  // The previous task may be waiting for the slot lock our caller holds: stop it and let it
  // end on its own instead of joining it here.
  previous.abort();
  previous.detach();
}

bool clear_load_id(Repo& repo, std::uint64_t load) {
  bool cleared = false;
  repo.load_id.modify([&](std::optional<std::uint64_t>& value) {
    if (value == load) {
      repo.abandoned_load.store(load);
      value.reset();
      cleared = true;
    }
  });
  return cleared;
}

}  // namespace vyn::repo::loader
