#pragma once

namespace libvorn::localization {

class Localization;

// Keeps live services usable in a child made by fork(): while the process is copied no thread
// of the parent holds a lock of theirs, and in the child, where no worker survives, each
// service reports stopped so that start() revives it.
class ForkGuard {
 public:
  static void enrol(Localization& service);
  static void withdraw(Localization& service) noexcept;

 private:
  static void prepare() noexcept;
  static void resumeParent() noexcept;
  static void resumeChild() noexcept;
};

}  // namespace libvorn::localization
