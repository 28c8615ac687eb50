/*
 * Orders one client's numbered operations: Numbers keeps the bookkeeping, OpOrder guards it with a
 * mutex and lets waiters sleep until next reaches their number, ClientOrders keeps one OpOrder per
 * client id, and OrderTicket finishes its number once. A number is entered before it waits, so
 * skips from lower numbers stop at it.
 */
#include "core/ops/order.h"

#include <limits>

namespace vyn::ops {

void Numbers::advance() {
  // For example, next=3 and done={3,4,7} leave next on 5, with done keeping only 7.
  while (done.contains(next)) {
    done.erase(next);
    if (next == std::numeric_limits<std::uint64_t>::max()) break;
    ++next;
  }
  // Drops entries that a skip jumped over: with done={4}, moving next to 6 leaves done empty.
  done.erase(done.begin(), done.upper_bound(next));
}

void Numbers::finish(std::uint64_t n) {
  waiting.erase(n);
  if (n < next) return;
  done.insert(n);
  advance();
}

void Numbers::skip_missing_below(std::uint64_t n) {
  while (next < n) {
    const auto w = waiting.lower_bound(next);
    const bool waits_below = w != waiting.end() && *w < n;
    // A registered number holds next's turn, so n keeps waiting behind it.
    if (waits_below && *w == next) return;
    // For example, next=2, waiting={4,6} and n=6 make next jump to 4, where the following pass
    // stops; with waiting={6} alone, next goes straight to 6.
    next = waits_below ? *w : n;
    advance();
  }
}

void OpOrder::enter(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  numbers_.waiting.insert(n);
}

bool OpOrder::wait_turn(std::uint64_t n, std::chrono::milliseconds wait, std::stop_token cancel) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool passed = false;
  std::unique_lock lock(mutex_);
  while (true) {
    // Once the deadline has passed, missing lower numbers count as done; moving next may free
    // other waiters, so they are woken.
    if (passed) {
      const std::uint64_t before = numbers_.next;
      numbers_.skip_missing_below(n);
      if (numbers_.next != before) {
        ++wakes_;
        changed_.notify_all();
      }
    }
    if (numbers_.next >= n) {
      numbers_.waiting.erase(n);
      return true;
    }
    if (cancel.stop_requested()) break;
    // Each wait releases the mutex and sleeps in one step, so a finish in between is not missed.
    const std::uint64_t seen = wakes_;
    const auto woken = [&] { return wakes_ != seen; };
    if (!passed) {
      // A timed wait that ends with neither a wake-up nor a stop marks the deadline passed; later
      // waits end only on a wake-up or a stop.
      if (!changed_.wait_until(lock, cancel, deadline, woken) && !cancel.stop_requested()) {
        passed = true;
      }
    } else {
      changed_.wait(lock, cancel, woken);
    }
  }
  // The mutex is released first because finish takes it itself.
  lock.unlock();
  finish(n);
  return false;
}

void OpOrder::finish(std::uint64_t n) {
  {
    std::lock_guard lock(mutex_);
    numbers_.finish(n);
    ++wakes_;
  }
  changed_.notify_all();
}

Numbers OpOrder::numbers() const {
  std::lock_guard lock(mutex_);
  return numbers_;
}

std::shared_ptr<OpOrder> ClientOrders::of(std::string_view client_id) {
  std::lock_guard lock(mutex_);
  const std::uint64_t stamp = stamps_++;
  auto found = clients_.find(std::string(client_id));
  if (found == clients_.end()) {
    // At capacity, the client with the oldest stamp, the least recently asked for, is dropped;
    // holders of its OpOrder keep that object alive.
    if (clients_.size() >= kMaxClients) {
      auto oldest = clients_.begin();
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->second.first < oldest->second.first) oldest = it;
      }
      clients_.erase(oldest);
    }
    found = clients_.emplace(std::string(client_id),
                             std::pair{stamp, std::make_shared<OpOrder>()})
                .first;
  }
  found->second.first = stamp;
  return found->second.second;
}

std::size_t ClientOrders::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

OrderTicket::OrderTicket(std::shared_ptr<OpOrder> order, std::uint64_t n)
    : order_(std::move(order)), n_(n) {}

OrderTicket::OrderTicket(OrderTicket&& other) noexcept
    : order_(std::move(other.order_)), n_(other.n_) {}

OrderTicket& OrderTicket::operator=(OrderTicket&& other) noexcept {
  if (this != &other) {
    finish();
    order_ = std::move(other.order_);
    n_ = other.n_;
  }
  return *this;
}

OrderTicket::~OrderTicket() { finish(); }

bool OrderTicket::take_turn(std::chrono::milliseconds wait, std::stop_token cancel) {
  if (!order_) return true;
  order_->enter(n_);
  const bool turn = order_->wait_turn(n_, wait, cancel);
  if (!turn) order_.reset();  // wait_turn finished the number
  return turn;
}

void OrderTicket::finish() {
  if (!order_) return;
  // Clearing order_ before finishing makes a second call, or the destructor, do nothing.
  auto order = std::move(order_);
  order->finish(n_);
}

}  // namespace vyn::ops
