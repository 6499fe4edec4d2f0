/*
 * Tests SimWorld's simulated sensors. A distance sensor casts a ray from its mount into the map's
 * walls and border and turns the distance into an analog reading. A line sensor reads 0 over a
 * LINE segment and 1023 anywhere else. Sensors are kept by port: attaching to a used port replaces
 * its entry and detaching removes it.
 */
#include "libvorn/sim/SimWorld.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "SimWorldTestSupport.hpp"

namespace libvorn::sim {
namespace {

using map::MapSegment;
using map::SegmentKind;
using map::WorldMap;

// The analog distance sensor's curve, read through a wall d cm ahead of the sensor.
struct ReadingCase {
  // Distance in cm from the sensor to the wall.
  float d;
  // The readAnalog value expected at that distance.
  std::uint16_t reading;
};

class SimDistanceReadingTest : public testing::TestWithParam<ReadingCase> {};

// A pose at the origin facing +x and a sensor mounted at the centre looking ahead put the wall
// exactly d cm away.
TEST_P(SimDistanceReadingTest, WallAhead) {
  const ReadingCase& c = GetParam();
  SimWorld w;
  WorldMap m;
  // A 64 cm high edge keeps the ray arithmetic exact.
  m.segments = {MapSegment{SegmentKind::WALL, c.d, -32, c.d, 32, 0}};
  w.setMap(m);
  w.setPose({0, 0, 0});
  w.attachDistanceSensor(2, 0, 0, 0, 100, "front");
  EXPECT_EQ(w.readAnalog(2), std::optional<std::uint16_t>(c.reading)) << "d = " << c.d;
}

// The reading is 0 at 0 cm, holds 727 from 3 to 10 cm and 188 from 45 to 99.9 cm. At 100 cm and
// beyond, out of the 100 cm range, it reads 275.
INSTANTIATE_TEST_SUITE_P(
    Curve, SimDistanceReadingTest,
    testing::Values(ReadingCase{0, 0}, ReadingCase{1, 242}, ReadingCase{2, 485},
                    ReadingCase{3, 727}, ReadingCase{10, 727}, ReadingCase{10.5F, 622},
                    ReadingCase{15, 519}, ReadingCase{20, 421}, ReadingCase{30, 279},
                    ReadingCase{40, 208}, ReadingCase{44.9F, 199}, ReadingCase{45, 188},
                    ReadingCase{99.9F, 188}, ReadingCase{100, 275}, ReadingCase{150, 275}));

// A strafe of 30 from y 50 puts the sensor at y 80, and facing π/2 it looks at the top edge at y
// 100, 20 cm away. Port 1 is attached twice and the second attach replaces the first. It looks at
// the border 100 cm ahead: range 40 gets the out-of-range 275, and range 500 sees the border and
// reads 188.
TEST(SimSensorTest, DistanceSensorRangeAndDirection) {
  SimWorld w;
  w.setMap(boxMap(200, 100));
  w.setPose({100, 50, 0});
  // 20 cm from the top edge when turned a quarter turn left.
  w.attachDistanceSensor(0, 0, 30, kHalfPi, 100, "left");
  EXPECT_EQ(w.readAnalog(0), 421);
  // Range 40 never reads 188: beyond it nothing is seen.
  w.attachDistanceSensor(1, 0, 0, 0, 40, "short");
  EXPECT_EQ(w.readAnalog(1), 275);
  w.attachDistanceSensor(1, 0, 0, 0, 500, "long");
  EXPECT_EQ(w.readAnalog(1), 188);

  // Parallel to a wall: the wall is ignored.
  WorldMap one;
  one.segments = {MapSegment{SegmentKind::WALL, 0, 70, 300, 70, 0}};
  w.setMap(one);
  w.attachDistanceSensor(0, 0, 0, 0, 100, "parallel");
  w.setPose({0, 70, 0});
  EXPECT_EQ(w.readAnalog(0), 275);
  // No map at all: every distance sensor reads nothing in range.
  w.setMap(WorldMap{});
  w.attachDistanceSensor(0, 0, 0, kHalfPi, 1000, "none");
  EXPECT_EQ(w.readAnalog(0), 275);
}

// A 4 cm wall centred at 32 has its near face at 30, which is the 30 cm reading of the curve.
TEST(SimSensorTest, ThickWallsAreSeenByTheirFace) {
  SimWorld w;
  WorldMap m;
  m.segments = {MapSegment{SegmentKind::WALL, 32, -32, 32, 32, 4}};
  w.setMap(m);
  w.attachDistanceSensor(3, 0, 0, 0, 100, "front");
  w.setPose({0, 0, 0});
  EXPECT_EQ(w.readAnalog(3), 279) << "30 cm to the near face";
}

// A mount's position is taken from the rotation centre. With that centre 5 cm ahead of the
// footprint centre, a mount 5 cm forward lands on the pose itself. At heading π/2, forward maps to
// +y and strafe to −x.
TEST(SimSensorTest, SensorPosition) {
  SimWorld w;
  RobotConfig config;
  config.rotationCenterForwardCm = 5;
  w.configure(config, SimMotorMap{});
  w.setPose({40, 30, 0.7F});
  const Vec2 atPose = w.sensorWorldPosition(SensorMount{"s", 5, 0, 0});
  EXPECT_FLOAT_EQ(atPose.x, 40.0F);
  EXPECT_FLOAT_EQ(atPose.y, 30.0F);

  w.configure(RobotConfig{}, SimMotorMap{});
  w.setPose({40, 30, kHalfPi});
  const Vec2 ahead = w.sensorWorldPosition(SensorMount{"s", 10, 0, 0});
  EXPECT_NEAR(ahead.x, 40.0F, 1e-5F);
  EXPECT_FLOAT_EQ(ahead.y, 40.0F);
  const Vec2 left = w.sensorWorldPosition(SensorMount{"s", 0, 10, 0});
  EXPECT_FLOAT_EQ(left.x, 30.0F);
  EXPECT_NEAR(left.y, 30.0F, 1e-5F);
}

// The probe is 5 cm ahead of the pose. From x 45 it is at 50, on the 2 cm line; from 47 it is at
// 52, off it. From (10,20) it sits over the wall.
TEST(SimSensorTest, LineSensorOnAndOffALine) {
  SimWorld w;
  WorldMap m;
  m.segments = {MapSegment{SegmentKind::LINE, 50, 0, 50, 100, 2},
                MapSegment{SegmentKind::WALL, 0, 20, 100, 20, 2}};
  w.setMap(m);
  w.attachLineSensor(4, 5, 0, "probe");
  w.setPose({45, 50, 0});
  EXPECT_EQ(w.readAnalog(4), 0);
  EXPECT_TRUE(w.isSensorOnBlackLine(w.sensors.at(4).mount));
  w.setPose({47, 50, 0});
  EXPECT_EQ(w.readAnalog(4), 1023);
  w.setPose({10, 20, 0});
  EXPECT_EQ(w.readAnalog(4), 1023) << "walls are not lines";
}

// A line sensor gets angle 0 and range 100. Attaching a distance sensor to its port replaces the
// whole entry, kind included, so the size stays 1. Detaching port 3, where nothing is attached,
// changes nothing.
TEST(SimSensorTest, AttachReplaceDetach) {
  SimWorld w;
  EXPECT_FALSE(w.readAnalog(0).has_value());
  w.attachLineSensor(7, 1, 2, "line");
  const SimWorld::SensorEntry& line = w.sensors.at(7);
  EXPECT_EQ(line.kind, SensorKind::LINE);
  EXPECT_EQ(line.mount.name, "line");
  EXPECT_EQ(line.mount.port, 7);
  EXPECT_EQ(line.mount.forwardCm, 1.0F);
  EXPECT_EQ(line.mount.strafeCm, 2.0F);
  EXPECT_EQ(line.angleRad, 0.0F);
  EXPECT_EQ(line.maxRangeCm, 100.0F);

  w.attachDistanceSensor(7, 3, 4, 0.5F, 60, "range");
  ASSERT_EQ(w.sensors.size(), 1U);
  const SimWorld::SensorEntry& range = w.sensors.at(7);
  EXPECT_EQ(range.kind, SensorKind::DISTANCE);
  EXPECT_EQ(range.mount.name, "range");
  EXPECT_EQ(range.mount.forwardCm, 3.0F);
  EXPECT_EQ(range.angleRad, 0.5F);
  EXPECT_EQ(range.maxRangeCm, 60.0F);
  EXPECT_EQ(w.readAnalog(7), 275);

  w.detachSensor(3);
  EXPECT_EQ(w.sensors.size(), 1U);
  w.detachSensor(7);
  EXPECT_FALSE(w.readAnalog(7).has_value());

  // A kind value outside the enumeration answers nothing.
  w.attachLineSensor(1, 0, 0, "odd");
  w.sensors.at(1).kind = static_cast<SensorKind>(9);
  EXPECT_FALSE(w.readAnalog(1).has_value());
}

// A NaN range gives a reading of 0, not the out-of-range 275.
TEST(SimSensorTest, NotANumberRangeReadsZero) {
  SimWorld w;
  w.attachDistanceSensor(0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), "broken");
  EXPECT_EQ(w.readAnalog(0), 0);
}

}  // namespace
}  // namespace libvorn::sim
