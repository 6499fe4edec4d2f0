// Test-only module: an IOdometry whose pose Python code sets, safe across threads.
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "libvorn/odometry/IOdometry.hpp"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::odometry::DistanceFromOrigin;
using libvorn::odometry::IOdometry;

namespace {

// Stands for the process-wide objects a real odometry reads (the mock platform): built on
// first use, destroyed at process exit. A read after its destruction aborts the process, and
// its destructor lingers so that a stray reader would be caught in the act.
struct Backing {
  bool alive = true;
  ~Backing() {
    alive = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  static Backing& instance() {
    static Backing backing;
    return backing;
  }
};

class SettableOdometry final : public IOdometry {
 public:
  SettableOdometry() { Backing::instance(); }

  void setPose(float x, float y, float z, float heading) {
    std::lock_guard lock(mutex);
    pathLength += std::hypot(x - pose.position.x(), y - pose.position.y());
    pose.position = {x, y, z};
    pose.heading = heading;
  }
  void setAbsoluteHeading(double heading) {
    std::lock_guard lock(mutex);
    absoluteHeading = heading;
  }
  int poseReads() const {
    std::lock_guard lock(mutex);
    return poseReadCount;
  }
  double lastDt() const {
    std::lock_guard lock(mutex);
    return lastUpdateDt;
  }

  void update(double dt) override {
    std::lock_guard lock(mutex);
    lastUpdateDt = dt;
  }
  // Makes every later pose read take this long, as a tick in progress would.
  void setReadDelay(double seconds) { readDelayS.store(seconds); }

  Pose getPose() const override {
    if (!Backing::instance().alive) std::abort();
    std::this_thread::sleep_for(std::chrono::duration<double>(readDelayS.load()));
    std::lock_guard lock(mutex);
    ++poseReadCount;
    return pose;
  }
  DistanceFromOrigin getDistanceFromOrigin() const override {
    std::lock_guard lock(mutex);
    const double x = pose.position.x(), y = pose.position.y();
    return {x, y, std::hypot(x, y)};
  }
  double getHeading() const override {
    std::lock_guard lock(mutex);
    return pose.heading;
  }
  double getHeadingError(double target) const override { return target - getHeading(); }
  double getAbsoluteHeading() const override {
    std::lock_guard lock(mutex);
    return absoluteHeading;
  }
  double getPathLength() const override {
    std::lock_guard lock(mutex);
    return pathLength;
  }
  void reset() override {
    std::lock_guard lock(mutex);
    pose = Pose{};
  }

 private:
  mutable std::mutex mutex;
  Pose pose;
  double absoluteHeading = 0.0;
  double pathLength = 0.0;
  double lastUpdateDt = 0.0;
  mutable int poseReadCount = 0;
  std::atomic<double> readDelayS{0.0};
};

}  // namespace

PYBIND11_MODULE(vorn_test_odometry, m) {
  py::module_::import("murvane.odometry");
  py::class_<SettableOdometry, IOdometry, std::shared_ptr<SettableOdometry>>(m, "SettableOdometry")
      .def(py::init<>())
      .def("set_pose", &SettableOdometry::setPose, py::arg("x"), py::arg("y"), py::arg("z") = 0.0F,
           py::arg("heading") = 0.0F)
      .def("set_absolute_heading", &SettableOdometry::setAbsoluteHeading, py::arg("heading"))
      .def("set_read_delay", &SettableOdometry::setReadDelay, py::arg("seconds"))
      .def_property_readonly("pose_reads", &SettableOdometry::poseReads)
      .def_property_readonly("last_dt", &SettableOdometry::lastDt);
}
