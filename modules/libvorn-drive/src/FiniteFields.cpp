/*
 * Checks the numbers of the velocity, PID, feedforward and velocity-control records one field at a
 * time, in the order the calls list them, and hands the first non-finite one to
 * geometry::requireFinite under a dotted name. The config overloads descend: a chassis config
 * passes each axis on as "owner.vx", "owner.vy" or "owner.wz", and an axis passes its gains on
 * with ".pid" or ".ff", so a bad kv on the wz axis is named ChassisVelocityControlConfig.wz.ff.kv.
 */
#include "libvorn/drive/FiniteFields.hpp"

#include <cmath>
#include <string>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::drive {

namespace {

std::string joined(std::string_view owner, std::string_view field) {
  std::string name(owner);
  name += '.';
  name += field;
  return name;
}

// The name is built only for a value that is refused: control steps check their gains.
void requireFiniteField(std::string_view owner, std::string_view field, double value) {
  if (!std::isfinite(value)) geometry::requireFinite(joined(owner, field), value);
}

}  // namespace

void requireFiniteFields(std::string_view owner, const foundation::ChassisVelocity& v) {
  requireFiniteField(owner, "vx", v.vx);
  requireFiniteField(owner, "vy", v.vy);
  requireFiniteField(owner, "wz", v.wz);
}

void requireFiniteFields(std::string_view owner, const foundation::PidGains& gains) {
  requireFiniteField(owner, "kp", gains.kp);
  requireFiniteField(owner, "ki", gains.ki);
  requireFiniteField(owner, "kd", gains.kd);
}

void requireFiniteFields(std::string_view owner, const foundation::Feedforward& ff) {
  requireFiniteField(owner, "ks", ff.ks);
  requireFiniteField(owner, "kv", ff.kv);
  requireFiniteField(owner, "ka", ff.ka);
}

// Unlike the leaf names, the joined owner strings here are built on every call, even when every
// value is finite.
void requireFiniteFields(std::string_view owner, const AxisVelocityControlConfig& axis) {
  requireFiniteFields(joined(owner, "pid"), axis.pid);
  requireFiniteFields(joined(owner, "ff"), axis.ff);
}

void requireFiniteFields(std::string_view owner, const ChassisVelocityControlConfig& config) {
  requireFiniteFields(joined(owner, "vx"), config.vx);
  requireFiniteFields(joined(owner, "vy"), config.vy);
  requireFiniteFields(joined(owner, "wz"), config.wz);
}

}  // namespace libvorn::drive
