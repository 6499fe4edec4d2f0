#pragma once

#include <condition_variable>
#include <mutex>

namespace libvorn::localization {

// Lets workers read their odometry, except across fork() and after process exit has begun.
// At interpreter exit, before the static destructors run, it closes for good, so that workers
// still running then never read odometry whose objects (the mock platform) are destroyed.
// Around fork() it holds: a fork that waits keeps new reads out, so it waits for no more than
// the reads already under way, however the workers' reads overlap.
class OdometryExitGate {
 public:
  // The admission of one odometry read; the read is over when the pass is destroyed.
  class [[nodiscard]] Pass {
   public:
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();
    // False once the gate is closed: the read must not be made.
    bool admitted() const { return gate != nullptr; }

   private:
    friend class OdometryExitGate;
    explicit Pass(OdometryExitGate* admittedBy) : gate(admittedBy) {}
    OdometryExitGate* const gate;
  };

  // Leaked on purpose: it must outlive every static destructor.
  static OdometryExitGate& instance();

  // Waits while a fork holds the gate.
  Pass enter();
  // Waits for the reads under way, then refuses every later one. Never reopens.
  void close() noexcept;
  // Around fork(): keeps new reads out and waits for those under way, so none is under way
  // while the process is copied. The child, whose only thread is the forking one, renews the
  // gate rather than release it: threads of the parent may have been inside its lock.
  void holdAcrossFork() noexcept;
  void releaseInParent() noexcept;
  void renewInChild() noexcept;

 private:
  void leave() noexcept;

  std::mutex mutex;
  // Both waits, for no fork and for no read, are on this one; every change notifies all.
  std::condition_variable changed;
  int reading = 0;  // reads under way
  int forking = 0;  // forks holding the gate or waiting for the reads under way
  bool closed = false;
};

}  // namespace libvorn::localization
