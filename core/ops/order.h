// The order in which one client's operations on one repository start: every run_op carries the
// client's id and a running number, and an operation takes its turn only once every lower number
// of that client has finished (queued on the repository's op lock) or has failed to arrive
// within a short wait. One ClientOrders per open repository. Thread-safe: short mutexes, never
// held across a wait; waiters sleep on a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vyn::ops {

// How long a number waits for lower numbers that have not arrived before passing over them.
inline constexpr std::chrono::milliseconds kTurnWait{500};

// The numbers of one client. Every number below `next` is finished or counted as done.
struct Numbers {
  std::uint64_t next = 1;
  std::set<std::uint64_t> done;     // finished out of order, all above next
  std::set<std::uint64_t> waiting;  // registered and waiting for their turn

  // Marks n finished; false when n was below next (nothing but `waiting` changed).
  void finish(std::uint64_t n);
  // Counts the missing numbers below n as done, stopping at the first one that is waiting.
  void skip_missing_below(std::uint64_t n);

 private:
  // Moves next over the numbers in `done`. The largest number has no successor: next stays on
  // it once it is finished, which every later number (all at most it) reads as its turn.
  void advance();
};

class OpOrder {
 public:
  // Registers n as waiting. Do this before wait_turn; it lets lower numbers that arrive later
  // know that n is there.
  void enter(std::uint64_t n);
  // Waits until it is n's turn: next has reached n, counting numbers that have not arrived
  // within `wait` (from the call) as done. False when `cancel` was stopped first; n is then
  // finished, so the client's later numbers do not wait for it.
  bool wait_turn(std::uint64_t n, std::chrono::milliseconds wait = kTurnWait,
                 std::stop_token cancel = {});
  // Marks n finished and wakes every waiter.
  void finish(std::uint64_t n);

  // A copy of the numbers, for tests and diagnostics.
  Numbers numbers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Numbers numbers_;
  std::uint64_t wakes_ = 0;  // counts the wake-ups, so a waiter tells one from a spurious return
};

// The ordering state of every client of one repository; at most kMaxClients, the least recently
// used forgotten first.
class ClientOrders {
 public:
  static constexpr std::size_t kMaxClients = 64;

  std::shared_ptr<OpOrder> of(std::string_view client_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::shared_ptr<OpOrder>>> clients_;
  std::uint64_t stamps_ = 0;  // guarded by mutex_
};

// A client's number held by a run_op command or its operation task. Finishing is idempotent;
// a ticket that is destroyed unfinished finishes its number, so no way out of the command or
// the task (an early failure included) leaves the client's later numbers waiting.
class OrderTicket {
 public:
  OrderTicket() = default;
  OrderTicket(std::shared_ptr<OpOrder> order, std::uint64_t n);
  OrderTicket(OrderTicket&& other) noexcept;
  OrderTicket& operator=(OrderTicket&& other) noexcept;
  OrderTicket(const OrderTicket&) = delete;
  OrderTicket& operator=(const OrderTicket&) = delete;
  ~OrderTicket();

  // Registers the number and waits for its turn (see OpOrder::wait_turn).
  bool take_turn(std::chrono::milliseconds wait = kTurnWait, std::stop_token cancel = {});
  void finish();
  bool finished() const { return !order_; }
  std::uint64_t number() const { return n_; }

 private:
  std::shared_ptr<OpOrder> order_;
  std::uint64_t n_ = 0;
};

}  // namespace vyn::ops
