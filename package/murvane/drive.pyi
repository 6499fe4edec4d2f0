from typing import overload

from murvane import _BoundType
from murvane.foundation import ChassisVelocity, Feedforward, PidGains
from murvane.hal import IMU, Motor
from murvane.kinematics import IKinematics

class VelocityController(metaclass=_BoundType):
    def __init__(self, g: PidGains, ff: Feedforward) -> None: ...
    def set_gains(self, g: PidGains) -> None: ...
    def set_ff(self, ff: Feedforward) -> None: ...
    # Views into the controller: writing a field changes the controller.
    def gains(self) -> PidGains: ...
    def ff(self) -> Feedforward: ...
    # (u, saturated)
    def compute(self, w_ref: float, a_ref: float, w_meas: float, dt: float, u_max: float) -> tuple[float, bool]: ...
    def reset(self) -> None: ...

class MotorAdapter(metaclass=_BoundType):
    def __init__(self, motor: Motor | None) -> None: ...
    def set_velocity(self, w_ref: float, dt: float) -> None: ...
    def get_velocity(self) -> float: ...
    def brake(self) -> None: ...
    def update_encoder_velocity(self, dt: float) -> None: ...

class AxisVelocityControlConfig(metaclass=_BoundType):
    pid: PidGains
    ff: Feedforward
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, pid: PidGains, ff: Feedforward) -> None: ...

class ChassisVelocityControlConfig(metaclass=_BoundType):
    vx: AxisVelocityControlConfig
    vy: AxisVelocityControlConfig
    wz: AxisVelocityControlConfig
    def __init__(self) -> None: ...

class Drive(metaclass=_BoundType):
    def __init__(self, kinematics: IKinematics, vel_config: ChassisVelocityControlConfig, imu: IMU) -> None:
        """Three velocity loops (vx, vy, wz) over the kinematics' wheels, with the IMU's gyro as the yaw rate."""
    def set_velocity(self, v_body: ChassisVelocity) -> None:
        """Set the body-frame target: vx forward, vy to the left (m/s), wz counter-clockwise (rad/s)."""
    def update(self, dt: float) -> None:
        """One control step of dt seconds: measure, run the loops, command the wheels; call it every step."""
    def estimate_state(self) -> ChassisVelocity:
        """The measured body-frame velocity (m/s, m/s, rad/s); wz is the gyro rate of the last update."""
    def wheel_count(self) -> int:
        """The number of wheels the kinematics drives."""
    def soft_stop(self) -> None:
        """Set the target to zero; the following updates bring the wheels to rest through the loops."""
    def hard_stop(self) -> None:
        """Set the target to zero, clear the loops and brake every wheel at once."""
    def set_velocity_control_config(self, config: ChassisVelocityControlConfig) -> None:
        """Take a copy of the loops' gains and feedforward and start the three loops afresh."""
    def get_velocity_control_config(self) -> ChassisVelocityControlConfig:
        """A copy of the loops' configuration: changing it changes nothing until it is set back."""
    def reset_velocity_controllers(self) -> None:
        """Clear the integral and derivative state of the three loops; the target stays."""
    def get_wheel_radius(self) -> float:
        """The kinematics' wheel radius, m."""
    def apply_power_command(self, direction: ChassisVelocity, power_percent: int) -> None:
        """Open-loop power towards a body-frame direction; the fastest wheel gets power_percent (-100 to 100)."""
    def supports_lateral_motion(self) -> bool:
        """Whether the drivetrain can strafe (move along vy)."""
    def get_motors(self) -> list[Motor | None]:
        """The kinematics' motors in its wheel order; None where it holds no motor."""
