"""Drives a two-wheel robot around the line loop of the training table in the simulator and
localizes it with its coprocessor odometry and three line sensors.

The robot starts on the loop's lower line; the localization is told a start pose that is a few
centimetres off. Every control step moves the robot, reads its line sensors and hands the
readings to the localization at once. The table printed compares how far the odometry and the
localization are from the simulator's true pose. The odometry is put on the map from the believed
start and the simulated coprocessor reports the simulator's own motion, so its error stays the
start error; the localization's shrinks once the line readings have pinned the robot down.

The localization's background thread ticks on the wall clock, so how many ticks fall between
two control steps, and with them the filter's random draws, differ from run to run. With
--repeatable that thread ticks once, at its start, and is then stopped: observe carries the
odometry, and a run repeats exactly for its seed.

    scripts/in-root python3.13 examples/drive_and_localize.py --plot run.png
"""

import argparse
import math
import pathlib
import sys
import time

import murvane.coprocessor_odometry as coprocessor_odometry
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Pose
from murvane.hal import mock

TABLE = pathlib.Path(__file__).resolve().parent / "maps" / "training-table.json"

DT = 0.02  # control period, s (50 Hz)
WHEEL_RADIUS_M = 0.03  # the simulator's RobotConfig defaults: 3 cm wheels, 15 cm track
TRACK_WIDTH_M = 0.15

# Where the robot really starts (map frame, cm and rad) and where the localization is told it
# starts (metres). Facing +x keeps the odometry frame, which starts at the robot's pose with x
# along its heading, parallel to the map frame: the localization adds odometry motion to its
# map-frame estimate as it comes.
TRUE_START = mock.Pose2D(30.0, 20.0, 0.0)
BELIEVED_START = Pose([0.36, 0.26, 0.0], 0.0)
START_SIGMA = (0.08, 0.08, 0.05)  # how sure we are of BELIEVED_START: m, m, rad

# Three line sensors across the front edge: analog port, forward and strafe offset in cm
# (strafe positive to the robot's left). A line of the map is 2 cm wide, so a sensor 2 cm
# beside the centre one sees it only when the robot has drifted off the line's middle.
LINE_SENSORS = {"left": (0, 9.0, 2.0), "centre": (1, 9.0, 0.0), "right": (2, 9.0, -2.0)}

CRUISE_MPS = 0.15
# Turn rates, rad/s. The wheels take whole encoder ticks per 1/200 s (2.6 cm/s of rim speed
# each), so a steering difference much below that would round to nothing.
GENTLE_TURN = 0.6
HARD_TURN = 1.5
SPIN = 1.5
# After the line ends at a corner, drive on until the rotation centre is over it, then turn.
CORNER_APPROACH_M = 0.085

# The longest tick period there is (about 24.8 days): a thread with it ticks once, at its start.
ONE_TICK_PERIOD_MS = 2**31 - 1


class LineFollower:
    """Follows the loop counter-clockwise. Its corners all turn left: when the line ends under
    the sensors, the robot drives on to the corner and turns on the spot until it finds the next
    line. The centre line's junctions are ignored, because the loop goes straight on there."""

    def __init__(self):
        self.state = "follow"
        self.last_side = "left"
        self.lost_at = 0.0

    def command(self, seen, travelled_m):
        """seen: sensor name -> bool (on a line); travelled_m: odometer reading."""
        left, centre, right = seen["left"], seen["centre"], seen["right"]
        if self.state == "approach":
            if travelled_m - self.lost_at < CORNER_APPROACH_M:
                return ChassisVelocity(CRUISE_MPS, 0.0, 0.0)
            self.state = "spin"
        if self.state == "spin":
            if not centre:
                return ChassisVelocity(0.0, 0.0, SPIN if self.last_side == "left" else -SPIN)
            self.state = "follow"
        if left and not right:
            self.last_side = "left"
        elif right and not left:
            self.last_side = "right"
        if centre:
            # Left and centre together are also the centre line's junction: only lean a little.
            turn = GENTLE_TURN if left and not right else -GENTLE_TURN if right and not left else 0.0
            return ChassisVelocity(CRUISE_MPS, 0.0, turn)
        if left or right:
            return ChassisVelocity(CRUISE_MPS / 2, 0.0, HARD_TURN if left else -HARD_TURN)
        # Nothing under the sensors: the line has ended (a corner) or the robot lost it.
        self.state, self.lost_at = ("approach", travelled_m) if self.last_side == "left" else ("spin", 0.0)
        return self.command(seen, travelled_m)


def build_robot(table):
    """The simulated world and the robot's devices, wired as on the real board."""
    # The simulator takes the map in the map frame (the loader has flipped the file's y axis)
    # and the start pose in cm. Auto-tick stays off: the world moves only by tick_sim below.
    mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, TRUE_START)
    mock.set_auto_tick_enabled(False)
    for name, (port, forward_cm, strafe_cm) in LINE_SENSORS.items():
        mock.attach_line_sensor(port, forward_cm, strafe_cm, name)

    imu = hal.IMU()
    # SimMotorMap() puts the left wheel on motor port 0 and the right wheel on port 1.
    chassis = kinematics.DifferentialKinematics(
        hal.Motor(0), hal.Motor(1), WHEEL_RADIUS_M, TRACK_WIDTH_M
    )
    robot = drive.Drive(chassis, drive.ChassisVelocityControlConfig(), imu)
    odometry = coprocessor_odometry.Stm32Odometry(imu, chassis, hal.OdometryBridge())
    return robot, odometry


def read_line_sensors():
    """A simulated line sensor reads 0 on a black line and 1023 off it."""
    return {name: mock.get_analog(port) < 512 for name, (port, _, _) in LINE_SENSORS.items()}


def line_observation(seen):
    """An observation made of line readings alone: infinite sigmas leave the pose to them."""
    observation = localization.Observation(Pose(), (math.inf, math.inf, math.inf))
    observation.surface_measurements = [
        localization.SurfaceMeasurement(
            localization.SurfaceKind.LINE,
            tablemap.SensorOffset(forward_cm, strafe_cm),
            seen[name],
        )
        for name, (_, forward_cm, strafe_cm) in LINE_SENSORS.items()
    ]
    return observation


def odometry_in_map(odometry):
    """The odometry pose put on the map from the believed start, in cm."""
    x, y, _ = odometry.get_pose().position
    return (100.0 * (BELIEVED_START.position[0] + x), 100.0 * (BELIEVED_START.position[1] + y))


def start_localization(odometry, table, seed, repeatable):
    """The localization service. Repeatable: its thread has made its one tick and is stopped."""
    if not repeatable:
        config = localization.LocalizationConfig(rng_seed=seed)
        return localization.Localization(odometry, config, table)
    # The one tick reads the odometry at once. Auto-tick on a manual clock that stands one step
    # ahead makes that read step the resting world once, which the trajectory shows; stop() then
    # waits for the rest of the tick. The world does not move in that step: no motor is on.
    mock.use_manual_clock(0.0)
    mock.set_auto_tick_enabled(True)
    mock.set_manual_clock(DT)
    config = localization.LocalizationConfig(tick_period_ms=ONE_TICK_PERIOD_MS, rng_seed=seed)
    locator = localization.Localization(odometry, config, table)
    while len(mock.trajectory()) < 2:
        time.sleep(0.001)
    locator.stop()
    mock.set_auto_tick_enabled(False)
    mock.use_default_clock()
    return locator


def run(duration_s, seed, report_every_s, repeatable):
    table = tablemap.load_ftmap(str(TABLE))
    robot, odometry = build_robot(table)
    locator = start_localization(odometry, table, seed, repeatable)
    # The worker's first tick may already have built its cloud around the odometry origin,
    # which is not on the map; a second look at the start replaces what the first left there.
    for _ in range(2):
        locator.observe(localization.Observation(BELIEVED_START, START_SIGMA))

    follower = LineFollower()
    tracks = {"true": [], "odometry": [], "localization": []}
    print(f"{'time':>6} {'true x':>8} {'true y':>8} {'odometry error':>15} {'localization error':>19}")
    print(f"{'s':>6} {'cm':>8} {'cm':>8} {'cm':>15} {'cm':>19}")
    report_steps = max(1, round(report_every_s / DT))
    steps = round(duration_s / DT)
    seen = read_line_sensors()
    for step in range(steps + 1):
        if step:
            # Step the robot: controllers, then the simulated world, then the odometer.
            robot.set_velocity(follower.command(seen, odometry.get_path_length()))
            robot.update(DT)
            mock.tick_sim(DT)
            odometry.update(DT)
            # ...and hand what the sensors see now to the localization at once.
            seen = read_line_sensors()
            locator.observe(line_observation(seen))

        truth = mock.sim_pose()
        estimate = locator.get_pose().position
        tracks["true"].append((truth.x, truth.y))
        tracks["odometry"].append(odometry_in_map(odometry))
        tracks["localization"].append((100.0 * estimate[0], 100.0 * estimate[1]))
        if step % report_steps == 0 or step == steps:
            errors = [math.dist(tracks[name][-1], (truth.x, truth.y)) for name in ("odometry", "localization")]
            print(f"{step * DT:6.1f} {truth.x:8.1f} {truth.y:8.1f} {errors[0]:15.1f} {errors[1]:19.1f}")

    robot.hard_stop()
    locator.stop()
    print(f"final position error: odometry {errors[0]:.1f} cm, localization {errors[1]:.1f} cm")
    return table, tracks


def load_pyplot():
    """pyplot drawing into files only, or None without matplotlib."""
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def segment_outline(segment):
    """The corners of a map segment drawn to scale: widthCm wide from end to end (the round ends
    that the map's within-half-a-width test also gives are drawn as discs)."""
    dx, dy = segment.endX - segment.startX, segment.endY - segment.startY
    length = math.hypot(dx, dy) or 1.0
    # Half the width, across the segment.
    nx, ny = -dy / length * segment.widthCm / 2, dx / length * segment.widthCm / 2
    return [
        (segment.startX + nx, segment.startY + ny),
        (segment.endX + nx, segment.endY + ny),
        (segment.endX - nx, segment.endY - ny),
        (segment.startX - nx, segment.startY - ny),
    ]


# How each track is drawn, over a pale map: the truth thin and on top, so it shows inside the
# wide localized track it runs in; each start marker of its own shape and size, so markers on
# one spot all show.
TRACK_STYLES = {
    "true": dict(color="darkorange", linestyle="-", linewidth=1.3, zorder=5, marker="D",
                 markersize=5),
    "odometry": dict(color="tab:red", linestyle="--", linewidth=1.2, zorder=4, marker="s",
                     markersize=7, markerfacecolor="none", markeredgewidth=1.5),
    "localization": dict(color="tab:blue", linestyle="-", linewidth=3.5, alpha=0.5, zorder=3,
                         marker="o", markersize=12, markerfacecolor="none", markeredgewidth=1.5),
}
MAP_COLOURS = {tablemap.SegmentKind.LINE: "0.72", tablemap.SegmentKind.WALL: "tan"}


def plot(plt, path, table, tracks):
    figure, axes = plt.subplots(figsize=(10, 5.6))
    axes.add_patch(plt.Rectangle((0, 0), table.widthCm, table.heightCm, fill=False, color="0.6"))
    for segment in table.segments:
        colour = MAP_COLOURS[segment.kind]
        axes.add_patch(plt.Polygon(segment_outline(segment), color=colour, linewidth=0, zorder=1))
        for end in ((segment.startX, segment.startY), (segment.endX, segment.endY)):
            axes.add_patch(plt.Circle(end, segment.widthCm / 2, color=colour, linewidth=0, zorder=1))
    for name, style in TRACK_STYLES.items():
        xs, ys = zip(*tracks[name])
        axes.plot(xs, ys, label=name, markevery=[0], **style)
    axes.set_xlim(-5, table.widthCm + 5)
    axes.set_ylim(-5, table.heightCm + 5)
    axes.set_aspect("equal")
    axes.set_xlabel("x (cm, map frame)")
    axes.set_ylabel("y (cm, map frame)")
    axes.set_title("Training table: true, odometry and localized trajectories (markers: starts)")
    handles = axes.get_legend_handles_labels()[0] + [
        plt.Rectangle((0, 0), 1, 1, color=MAP_COLOURS[kind], label=f"{name} (to scale)")
        for kind, name in ((tablemap.SegmentKind.LINE, "line"), (tablemap.SegmentKind.WALL, "wall"))
    ]
    axes.legend(handles=handles, loc="lower right", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--duration", type=float, default=34.0, help="simulated seconds (default: one lap)")
    parser.add_argument("--seed", type=int, default=1592594996, help="particle filter seed")
    parser.add_argument("--report-every", type=float, default=2.0, help="seconds between table rows")
    parser.add_argument("--plot", metavar="FILE", help="write a PNG of the trajectories over the map")
    parser.add_argument(
        "--repeatable",
        action="store_true",
        help="stop the localization's background thread after its first tick, so that observe "
        "carries the odometry and the run repeats exactly for its seed",
    )
    args = parser.parse_args(argv)
    if args.duration <= 0 or args.report_every <= 0:
        parser.error("--duration and --report-every must be positive")

    plt = None
    if args.plot:
        plt = load_pyplot()
        if plt is None:  # say so before the run, not after it
            parser.error("--plot needs matplotlib, which this Python cannot import")

    table, tracks = run(args.duration, args.seed, args.report_every, args.repeatable)
    mock.detach_sim()
    if plt is not None:
        plot(plt, args.plot, table, tracks)
        print(f"plot written to {args.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
