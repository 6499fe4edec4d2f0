#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace libvorn::async {

// The return type of a stepwise algorithm written as a coroutine: each co_yield ends one
// step, co_return ends the algorithm. The owner steps it with `advance()`; another
// coroutine may co_await it, which steps it once and delivers that step's value.
template <typename T>
class AsyncAlgorithm {
 public:
  struct promise_type {
    T value{};  // the last value yielded or returned; T{} before the first step

    AsyncAlgorithm get_return_object() {
      return AsyncAlgorithm(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    // Nothing runs until the first step.
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always yield_value(const T& v) {
      value = v;
      return {};
    }
    void return_value(const T& v) { value = v; }
    // The finished frame stays, reporting itself done, until the owner goes.
    std::suspend_always final_suspend() noexcept { return {}; }
    [[noreturn]] void unhandled_exception() noexcept { std::terminate(); }
  };

  explicit AsyncAlgorithm(std::coroutine_handle<promise_type> h) noexcept : handle(h) {}

  AsyncAlgorithm(AsyncAlgorithm&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  AsyncAlgorithm& operator=(AsyncAlgorithm&& other) noexcept {
    if (this != &other) {
      destroyFrame();
      handle = std::exchange(other.handle, {});
    }
    return *this;
  }
  AsyncAlgorithm(const AsyncAlgorithm&) = delete;
  AsyncAlgorithm& operator=(const AsyncAlgorithm&) = delete;

  ~AsyncAlgorithm() { destroyFrame(); }

  // Runs one step; true while the algorithm has more steps. A moved-from or finished
  // algorithm resumes nothing and returns false.
  bool advance() {
    if (!handle || handle.done()) return false;
    handle.resume();
    return !handle.done();
  }

  // The last value yielded or returned; T{} for a moved-from algorithm.
  T current() const { return handle ? handle.promise().value : T{}; }

  // A finished algorithm, or a moved-from one, is awaited without suspending.
  bool await_ready() const noexcept { return !handle || handle.done(); }

  // Steps the awaited algorithm once, then lets the awaiting coroutine go on. Returning
  // false resumes it in place, so a long run of co_awaits does not nest a resume on the
  // stack per await.
  bool await_suspend(std::coroutine_handle<> /*awaiting*/) {
    if (handle && !handle.done()) handle.resume();
    return false;
  }

  T await_resume() const { return current(); }

  std::coroutine_handle<promise_type> handle;  // owns the frame; empty once moved from

 private:
  void destroyFrame() noexcept {
    if (handle) handle.destroy();
  }
};

}  // namespace libvorn::async
