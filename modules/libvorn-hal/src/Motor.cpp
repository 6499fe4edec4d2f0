// The motor port registry and the parts of Motor that do not depend on the platform.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include "libvorn/hal/Motor.hpp"

#include "libvorn/log/log.hpp"

namespace libvorn::hal::motor {

void Motor::registerMotorPort(int port) {
  bool inserted = false;
  {
    std::lock_guard lock(registry_.mutex);
    inserted = registry_.ports.insert(port).second;
  }
  if (!inserted) VORN_LOG_WARN("Motor port {} is already in use!", port);
}

void Motor::unregisterMotorPort(int port) {
  std::lock_guard lock(registry_.mutex);
  registry_.ports.erase(port);
}

Motor::~Motor() {
  brake();
  unregisterMotorPort(port);
}

int Motor::getPort() const { return port; }

bool Motor::isInverted() const { return inverted; }

}  // namespace libvorn::hal::motor
