// The log of every git run the core starts: two bounded rings (reads, writes) in memory, with
// masked and cut outputs, and the titles operations gave themselves. One per process; safe to
// share between threads (one mutex, held briefly, never across a wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::git {

enum class CommandKind : std::uint8_t { read, write };

struct CommandRecord {
  std::uint64_t id = 0;
  CommandKind kind = CommandKind::read;
  std::string cwd;
  std::vector<std::string> args;
  std::int64_t started_at_ms = 0;
  std::uint32_t duration_ms = 0;
  std::int32_t exit_code = 0;
  std::string out;
  std::string err;
  std::optional<std::uint32_t> repo_id;
  std::optional<std::uint64_t> op_id;
  std::optional<std::string> op_title;

  nlohmann::json serialize() const;
};

class CommandLog {
 public:
  static constexpr std::size_t kRingCapacity = 500;
  static constexpr std::size_t kMaxOutputBytes = 16384;
  static constexpr std::size_t kMaxTitles = 1000;

  struct Query {
    std::uint64_t since_id = 0;
    std::optional<std::uint32_t> repo_id;  // absent: every repository
    bool writes_only = false;
  };

  static std::shared_ptr<CommandLog> create() { return std::make_shared<CommandLog>(); }
  CommandLog();

  void push(std::optional<std::uint64_t> op_id, std::optional<std::uint32_t> repo_id, bool write,
            std::string_view cwd, std::span<const std::string> args,
            std::chrono::steady_clock::time_point start, std::int32_t exit_code,
            std::string_view out, std::string_view err);

  std::vector<CommandRecord> query(const Query& q) const;
  void name_op(std::uint64_t op_id, std::string title);
  // Ids of the oldest and newest write records of the operation still held.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> op_writes(std::uint64_t op_id) const;

 private:
  // A fixed-capacity ring: storage reserved once, the oldest record dropped in place.
  class Ring {
   public:
    Ring() { slots_.resize(kRingCapacity); }
    std::size_t size() const { return size_; }
    const CommandRecord& at(std::size_t i) const { return slots_[(head_ + i) % kRingCapacity]; }
    void push(CommandRecord record);

   private:
    std::vector<CommandRecord> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  void collect(const Ring& ring, const Query& q, std::vector<CommandRecord>& out) const;

  mutable std::mutex mutex_;
  Ring reads_;
  Ring writes_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::string> titles_;
};

nlohmann::json command_records_to_value(const std::vector<CommandRecord>& records);

}  // namespace vyn::git
