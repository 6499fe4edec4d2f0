/*
 * Exercises AsyncAlgorithm through the sample coroutines: stepping to the return, moving and
 * move-assigning, frame destruction in each state, co_await stepping a child, a million awaits in
 * one step, and process termination when an exception escapes a body. Frame tests read
 * livePlayBackFrames before acting and compare against that baseline, so only the frames each test
 * makes are counted.
 */
#include "libvorn/async/AsyncAlgorithm.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "SampleAlgorithms.hpp"

namespace libvorn::async {
namespace {

using samples::livePlayBackFrames;
using samples::playBack;
using samples::relay;

// The type owns its frame, so a copy would destroy it twice; moves must not throw, as the move
// tests rely on.
static_assert(!std::is_copy_constructible_v<AsyncAlgorithm<int>>);
static_assert(!std::is_copy_assignable_v<AsyncAlgorithm<int>>);
static_assert(std::is_nothrow_move_constructible_v<AsyncAlgorithm<int>>);

struct Step {
  bool more;
  int current;
};

// Steps `algorithm` and checks each advance() result and the value after it.
void expectSteps(AsyncAlgorithm<int>& algorithm, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(algorithm.advance(), steps[i].more) << "advance #" << i + 1;
    EXPECT_EQ(algorithm.current(), steps[i].current) << "after advance #" << i + 1;
  }
}

TEST(AsyncAlgorithmTest, StepsThroughYieldsToTheReturn) {
  AsyncAlgorithm<int> algorithm = playBack({1, 2, 3});
  EXPECT_EQ(algorithm.current(), 0) << "nothing has run yet";
  // playBack({1, 2, 3}) yields 1, yields 2, then returns 3; once done, advance resumes nothing, so
  // later calls return false and the value stays 3.
  expectSteps(algorithm, {{true, 1}, {true, 2}, {false, 3}, {false, 3}, {false, 3}});
}

TEST(AsyncAlgorithmTest, ImmediateReturnFinishesInTheFirstStep) {
  AsyncAlgorithm<int> algorithm = playBack({5});
  // initial_suspend keeps the body from running, so a new frame is not done.
  EXPECT_FALSE(algorithm.await_ready()) << "a new coroutine has not run";
  expectSteps(algorithm, {{false, 5}, {false, 5}});
  EXPECT_TRUE(algorithm.await_ready());
}

TEST(AsyncAlgorithmTest, MovingHandsOverTheFrame) {
  AsyncAlgorithm<int> source = playBack({1, 2, 3});
  ASSERT_TRUE(source.advance());

  AsyncAlgorithm<int> moved = std::move(source);
  // The move leaves an empty handle, so every member below takes its moved-from path.
  EXPECT_FALSE(source.handle);
  EXPECT_FALSE(source.advance());
  EXPECT_EQ(source.current(), 0);
  EXPECT_TRUE(source.await_ready());
  EXPECT_EQ(moved.current(), 1);
  expectSteps(moved, {{true, 2}, {false, 3}});
}

TEST(AsyncAlgorithmTest, MoveAssignmentDestroysTheReplacedFrame) {
  const int before = livePlayBackFrames();
  AsyncAlgorithm<int> target = playBack({100, 200, 300});
  ASSERT_TRUE(target.advance());
  AsyncAlgorithm<int> source = playBack({1, 2, 3});
  ASSERT_EQ(livePlayBackFrames(), before + 2);

  target = std::move(source);
  // Move-assignment destroyed target's suspended frame: before + 2 drops to before + 1.
  EXPECT_EQ(livePlayBackFrames(), before + 1);
  EXPECT_FALSE(source.handle);
  expectSteps(target, {{true, 1}, {true, 2}, {false, 3}});

  auto& self = target;
  // The this != &other guard stops destroyFrame from destroying the frame the handle is then taken
  // back from.
  target = std::move(self);
  EXPECT_EQ(target.current(), 3) << "self-move keeps the frame";
  EXPECT_EQ(livePlayBackFrames(), before + 1);
}

TEST(AsyncAlgorithmTest, OwnerDestroysTheFrameInEveryState) {
  const int before = livePlayBackFrames();
  {
    AsyncAlgorithm<int> neverStarted = playBack({1, 2, 3, 4});
  }
  EXPECT_EQ(livePlayBackFrames(), before) << "never started";
  {
    AsyncAlgorithm<int> suspended = playBack({1, 2, 3, 4});
    ASSERT_TRUE(suspended.advance());
    ASSERT_TRUE(suspended.advance());
    ASSERT_EQ(livePlayBackFrames(), before + 1);
  }
  EXPECT_EQ(livePlayBackFrames(), before) << "suspended part-way";
  {
    AsyncAlgorithm<int> finished = playBack({1, 2});
    while (finished.advance()) {
    }
    // final_suspend keeps the finished frame alive, so the counter still includes it.
    ASSERT_EQ(livePlayBackFrames(), before + 1) << "a finished frame stays until its owner goes";
  }
  EXPECT_EQ(livePlayBackFrames(), before) << "finished";
}

TEST(AsyncAlgorithmTest, CoAwaitStepsTheAwaitedOnceAndThenDeliversItsLastValue) {
  // Awaits a child yielding 10 and returning 20, four times.
  AsyncAlgorithm<int> algorithm = relay({10, 20}, 4);
  // The child yields 10, then returns 20 and is done. Await 1 steps it to 10, await 2 to 20;
  // awaits 3 and 4 find it ready and deliver 20 without stepping. The fourth is the co_return, so
  // advance reports false.
  expectSteps(algorithm, {{true, 10}, {true, 20}, {true, 20}, {false, 20}});
}

TEST(AsyncAlgorithmTest, AwaitedFrameGoesWithTheAwaitingOne) {
  const int before = livePlayBackFrames();
  {
    // Only playBack frames are counted: relay's frame holds the child as a local, so destroying it
    // must take the child's frame too.
    AsyncAlgorithm<int> algorithm = relay({1, 2, 3}, 3);
    ASSERT_TRUE(algorithm.advance());
    ASSERT_EQ(livePlayBackFrames(), before + 1);
  }
  EXPECT_EQ(livePlayBackFrames(), before);
}

// Yields 1, 2, ..., last - 1 and returns last.
AsyncAlgorithm<int> countTo(int last) {
  for (int i = 1; i < last; ++i) co_yield i;
  co_return last;
}

// Sums everything `child` yields and returns, awaiting it until it has finished.
AsyncAlgorithm<int> sumAll(AsyncAlgorithm<int> child) {
  std::int64_t sum = 0;
  while (!child.await_ready()) sum += co_await child;
  // The modulus keeps the sum within int: 1..1'000'000 sums to 500'000'500'000.
  co_return static_cast<int>(sum % 1'000'003);
}

TEST(AsyncAlgorithmTest, LongRunsOfCoAwaitDoNotGrowTheStack) {
  // A million awaits within one step: nesting a resume per await would overflow the stack.
  constexpr int kLast = 1'000'000;
  AsyncAlgorithm<int> algorithm = sumAll(countTo(kLast));
  // await_suspend returns false, so sumAll never suspends between awaits; the whole run happens in
  // this first advance, which ends at co_return.
  EXPECT_FALSE(algorithm.advance());
  const std::int64_t sum = std::int64_t{kLast} * (kLast + 1) / 2;
  EXPECT_EQ(algorithm.current(), static_cast<int>(sum % 1'000'003));
}

AsyncAlgorithm<int> failing() {
  co_yield 1;
  throw std::runtime_error("escapes the body");
}

TEST(AsyncAlgorithmDeathTest, ExceptionEscapingTheBodyEndsTheProcess) {
  // Runs the death test in a re-executed child process rather than a forked one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AsyncAlgorithm<int> algorithm = failing();
  ASSERT_TRUE(algorithm.advance());
  // The second step throws; unhandled_exception calls std::terminate. The empty pattern accepts
  // any output.
  EXPECT_DEATH(algorithm.advance(), "");
}

}  // namespace
}  // namespace libvorn::async
