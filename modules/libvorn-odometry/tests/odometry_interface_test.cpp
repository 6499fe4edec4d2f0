// An implementation is always deleted through the interface, whatever the pointer's type.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "libvorn/odometry/IOdometry.hpp"
#include "libvorn/odometry/OdometryStub.hpp"

using libvorn::odometry::DistanceFromOrigin;
using libvorn::odometry::IOdometry;

namespace {

// Counts live instances through a reference to an int owned by the test, so the test can see
// exactly when a destructor has run.
class Counted final : public libvorn::odometry::testing::OdometryStub {
 public:
  explicit Counted(int& alive) : aliveCount(alive) { ++aliveCount; }
  // Runs only if deleting through an IOdometry pointer reaches this class, which the virtual
  // destructor checked below allows.
  ~Counted() override { --aliveCount; }

 private:
  int& aliveCount;
};

}  // namespace

TEST(OdometryInterfaceTest, LastSharedPointerDeletesTheImplementation) {
  static_assert(std::is_abstract_v<IOdometry> && std::has_virtual_destructor_v<IOdometry>);
  int alive = 0;
  std::shared_ptr<IOdometry> viaInterface(new Counted(alive));  // no deleter of the concrete type
  std::shared_ptr<IOdometry> second = viaInterface;
  viaInterface.reset();
  // One owner is still left, so the object must still be alive.
  EXPECT_EQ(alive, 1);
  second.reset();
  EXPECT_EQ(alive, 0);

  // The default deleter of unique_ptr<IOdometry> deletes through the interface pointer, so the
  // count returns to 0 only through the virtual destructor.
  std::unique_ptr<IOdometry> owned = std::make_unique<Counted>(alive);
  owned.reset();
  EXPECT_EQ(alive, 0);
}

TEST(OdometryInterfaceTest, DistanceFromOriginDefaultsToZero) {
  // A const object with no initializer; its members must default to zero.
  const DistanceFromOrigin d;
  EXPECT_EQ(d.forward, 0.0);
  EXPECT_EQ(d.lateral, 0.0);
  EXPECT_EQ(d.distance, 0.0);
}
