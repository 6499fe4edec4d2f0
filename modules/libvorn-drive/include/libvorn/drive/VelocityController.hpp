#pragma once

#include "foundation/Feedforward.hpp"
#include "foundation/PidGains.hpp"

namespace libvorn::drive {

// One velocity loop: feedforward plus PID, derivative on the filtered measurement,
// output clamp and conditional integration with back-calculation against windup.
class VelocityController {
 public:
  using PidGains = foundation::PidGains;
  using Feedforward = foundation::Feedforward;

  // Throws std::invalid_argument for a NaN or infinite gain ("PidGains.kp must be finite, got
  // inf"), as setGains and setFF do, before anything changes.
  VelocityController(PidGains g, Feedforward ff);

  // One control step; `saturated`, when given, tells whether the output was clamped. Throws
  // std::invalid_argument, before any state changes, for a NaN or infinite w_ref, a_ref, w_meas
  // or gain. A NaN or infinite dt counts as no time passed; an infinite u_max means no limit. A
  // derivative or integral that overflows leaves that part of the state as it was.
  double compute(double w_ref, double a_ref, double w_meas, double dt, double u_max,
                 bool* saturated);
  void reset();

  void setGains(const PidGains& g);
  void setFF(const Feedforward& ff);
  const PidGains& gains() const;
  const Feedforward& ff() const;

 private:
  PidGains pidGains;
  Feedforward feedforward;
  double integral = 0.0;            // error times seconds
  double prevMeasurement = 0.0;
  double filteredDerivative = 0.0;  // of the measurement, not the error
  double derivativeAlpha = 0.3;     // weight of a new derivative sample
  double antiWindupGain = 0.4;      // share of the clamped excess bled off per step

  friend class VelocityControllerProbe;  // tests read the state
};

}  // namespace libvorn::drive
