// The motor fail-safe at an abort, each case in a death test's own process: the process ends by
// SIGABRT once the motors are off, on whichever thread abort() is called, and it still ends when
// the aborting thread holds a lock the shut-off needs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include "foundation/logging.hpp"
#include "libvorn/mock/MockPlatform.hpp"

namespace {

using platform::mock::core::MockPlatform;
using platform::mock::core::MotorDir;

class MotorFailSafeDeathTest : public ::testing::Test {
 protected:
  // The fail-safe's worker runs in every process of this program, so a child is re-executed
  // rather than forked.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  static void runMotor() {
    const rlimit noCoreFile{0, 0};
    setrlimit(RLIMIT_CORE, &noCoreFile);
    logging::set_echo(true);
    logging::set_level(logging::Level::info);
    MockPlatform::instance().setMotor(0, MotorDir::FORWARD, 320);
  }
};

TEST_F(MotorFailSafeDeathTest, AbortOnTheCallingThreadSwitchesMotorsOffFirst) {
  EXPECT_EXIT(
      {
        runMotor();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "Mock Motor disableAll executed");
}

TEST_F(MotorFailSafeDeathTest, AbortOnAnotherThreadSwitchesMotorsOffFirst) {
  EXPECT_EXIT(
      {
        runMotor();
        std::thread([] { std::abort(); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "Mock Motor disableAll executed");
}

TEST_F(MotorFailSafeDeathTest, AbortHoldingThePlatformLockStillEnds) {
  // The shut-off waits for this lock for ever; the aborting thread gives up after its bound.
  EXPECT_EXIT(
      {
        runMotor();
        MockPlatform::instance().withSimLocked([](auto*) { std::abort(); });
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
