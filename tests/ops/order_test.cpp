// The order of one client's operations: numbers finishing out of order, gaps passed over after
// the wait, other clients never held back, the largest number, and tickets that finish on every
// way out.
#include "core/ops/order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/waiting.h"

namespace vyn::ops {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Numbers, FinishOutOfOrder) {
  Numbers n;
  n.next = 5;
  n.finish(7);
  EXPECT_EQ(n.next, 5u);
  EXPECT_EQ(n.done, (std::set<std::uint64_t>{7}));
  n.finish(5);
  EXPECT_EQ(n.next, 6u);
  n.finish(6);
  EXPECT_EQ(n.next, 8u);
  EXPECT_TRUE(n.done.empty());
  n.waiting.insert(3);
  n.finish(3);  // below next: only leaves waiting
  EXPECT_EQ(n.next, 8u);
  EXPECT_TRUE(n.waiting.empty());
}

TEST(Numbers, SkipStopsAtTheFirstWaitingNumber) {
  Numbers n;
  n.next = 3;
  n.waiting = {4, 6};
  n.skip_missing_below(6);
  EXPECT_EQ(n.next, 4u);
  n.finish(4);
  EXPECT_EQ(n.next, 5u);
  n.skip_missing_below(6);
  EXPECT_EQ(n.next, 6u);
}

TEST(Numbers, TheLargestNumberSaturates) {
  Numbers n;
  n.skip_missing_below(kMax);
  EXPECT_EQ(n.next, kMax);
  n.finish(kMax);
  EXPECT_EQ(n.next, kMax) << "finishing the largest number must not wrap the counter to 0";
  EXPECT_TRUE(n.done.empty());
  n.finish(kMax);  // twice: still no wrap, no endless loop
  EXPECT_EQ(n.next, kMax);
}

// Turns taken by numbers run on threads of their own, in the order they were taken.
struct Turns {
  std::mutex mutex;
  std::vector<std::uint64_t> order;

  std::future<void> take(const std::shared_ptr<OpOrder>& order_of, std::uint64_t n,
                         std::chrono::milliseconds wait = kTurnWait) {
    order_of->enter(n);
    return std::async(std::launch::async, [this, order_of, n, wait] {
      EXPECT_TRUE(order_of->wait_turn(n, wait));
      {
        std::lock_guard lock(mutex);
        order.push_back(n);
      }
      order_of->finish(n);
    });
  }
};

TEST(OpOrder, LowerNumbersGoFirstWhateverOrderTheyArriveIn) {
  auto order = std::make_shared<OpOrder>();
  Turns turns;
  auto third = turns.take(order, 3, 10s);
  std::this_thread::sleep_for(20ms);
  auto first = turns.take(order, 1, 10s);
  auto second = turns.take(order, 2, 10s);
  first.get();
  second.get();
  third.get();
  EXPECT_EQ(turns.order, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(order->numbers().next, 4u);
}

TEST(OpOrder, AGapIsPassedOverAfterTheWait) {
  auto order = std::make_shared<OpOrder>();
  const auto start = Clock::now();
  order->enter(5);
  EXPECT_TRUE(order->wait_turn(5));
  EXPECT_GE(Clock::now() - start, 500ms) << "a missing number is waited for 500 ms";
  EXPECT_EQ(order->numbers().next, 5u);
  order->finish(5);
  EXPECT_EQ(order->numbers().next, 6u);
}

TEST(OpOrder, AWaitingLowerNumberIsNeverOvertaken) {
  auto order = std::make_shared<OpOrder>();
  order->finish(1);
  order->finish(2);  // next = 3
  order->enter(4);   // registered, not finished
  std::atomic<bool> six_ran{false};
  order->enter(6);
  auto six = std::async(std::launch::async, [&] {
    EXPECT_TRUE(order->wait_turn(6, 20ms));
    six_ran = true;
  });
  // 6 passes over 3 once its wait is over, however late a busy machine runs it...
  EXPECT_TRUE(vyn::testing::poll_until([&] { return order->numbers().next == 4; }))
      << "6 passes over 3";
  // ...but not over 4, which is waiting: room for it to do so wrongly.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(six_ran) << "6 passes over 4, which is waiting";
  EXPECT_EQ(order->numbers().next, 4u);
  EXPECT_TRUE(order->wait_turn(4, 20ms));
  order->finish(4);
  six.get();
  EXPECT_TRUE(six_ran);
  EXPECT_EQ(order->numbers().next, 6u) << "5 was counted as done";
}

TEST(OpOrder, ANumberAlreadyPassedTakesItsTurnAtOnce) {
  auto order = std::make_shared<OpOrder>();
  order->finish(1);
  order->finish(2);
  const auto start = Clock::now();
  order->enter(1);
  EXPECT_TRUE(order->wait_turn(1, 10s));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(order->numbers().waiting.empty());
}

TEST(OpOrder, TheLargestNumberLeavesTheClientUsable) {
  auto order = std::make_shared<OpOrder>();
  order->enter(kMax);
  EXPECT_TRUE(order->wait_turn(kMax, 10ms));
  order->finish(kMax);
  EXPECT_EQ(order->numbers().next, kMax);
  // A later request of this client does not wait for numbers that wrapped around.
  const auto start = Clock::now();
  order->enter(3);
  EXPECT_TRUE(order->wait_turn(3, 10s));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(OpOrder, ACancelledWaitFinishesItsNumber) {
  auto order = std::make_shared<OpOrder>();
  std::stop_source cancel;
  order->enter(2);
  auto waiter = std::async(std::launch::async,
                           [&] { return order->wait_turn(2, 10s, cancel.get_token()); });
  std::this_thread::sleep_for(20ms);
  cancel.request_stop();
  EXPECT_FALSE(waiter.get());
  const auto numbers = order->numbers();
  EXPECT_TRUE(numbers.waiting.empty());
  EXPECT_EQ(numbers.done, (std::set<std::uint64_t>{2}));
}

TEST(ClientOrders, ClientsAreNotHeldBackByEachOther) {
  ClientOrders orders;
  auto a = orders.of("a");
  auto b = orders.of("b");
  EXPECT_NE(a, b);
  EXPECT_EQ(orders.of("a"), a);
  a->enter(2);  // a waits for its 1
  const auto start = Clock::now();
  b->enter(1);
  EXPECT_TRUE(b->wait_turn(1, 10s));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ClientOrders, TheLeastRecentlyUsedClientIsForgotten) {
  ClientOrders orders;
  auto first = orders.of("c0");
  first->finish(1);
  for (int i = 1; i < 64; ++i) orders.of("c" + std::to_string(i));
  orders.of("c0");  // used again: c1 is now the oldest
  EXPECT_EQ(orders.size(), 64u);
  orders.of("new");
  EXPECT_EQ(orders.size(), 64u);
  EXPECT_EQ(orders.of("c0"), first);
  EXPECT_EQ(orders.of("c1")->numbers().next, 1u) << "c1 was forgotten and starts afresh";
}

TEST(OrderTicket, FinishesOnEveryWayOut) {
  auto order = std::make_shared<OpOrder>();
  {
    OrderTicket ticket(order, 1);
    ASSERT_TRUE(ticket.take_turn(10s));
    // Dropped without finishing, as when the task fails before it queued.
  }
  EXPECT_EQ(order->numbers().next, 2u);
  OrderTicket second(order, 2);
  ASSERT_TRUE(second.take_turn(10s));
  second.finish();
  second.finish();
  EXPECT_TRUE(second.finished());
  EXPECT_EQ(order->numbers().next, 3u);
  OrderTicket moved(order, 3);
  OrderTicket target = std::move(moved);
  target = OrderTicket(order, 4);  // replacing a ticket finishes the one it held
  EXPECT_EQ(order->numbers().next, 4u);
}

}  // namespace
}  // namespace vyn::ops
