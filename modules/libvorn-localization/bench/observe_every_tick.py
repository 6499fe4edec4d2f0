"""Runs a Localization of 20 000 particles at 100 Hz with one observe per tick from Python: the
robot creeps forward through the odometry, and every tick the script observes its pose with
three readings on a 10-segment table map. Prints the rates held by the Python loop and by the
service's worker, how long the observes took, the process's CPU share, and the lower of the
two rates against the target.

Run inside the build environment, e.g.
    scripts/in-root python3.13 modules/libvorn-localization/bench/observe_every_tick.py
"""

import argparse
import math
import statistics
import time

import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import Pose
import vorn_test_odometry


def table_map(segments):
    """300 x 200 cm, segments alternately line and wall, 30 cm long and 2 cm wide."""
    table = tablemap.WorldMap()
    table.widthCm, table.heightCm = 300.0, 200.0
    entries = []
    for i in range(segments):
        x = 10.0 + 250.0 * math.fmod(i * 0.6180339887, 1.0)
        y = 10.0 + 150.0 * math.fmod(i * 0.7548776662, 1.0)
        angle = i * 2.3999632297
        kind = tablemap.SegmentKind.LINE if i % 2 == 0 else tablemap.SegmentKind.WALL
        entries.append(tablemap.MapSegment(kind, x, y, x + 30.0 * math.cos(angle),
                                        y + 30.0 * math.sin(angle), 2.0))
    table.segments = entries
    return table


def readings():
    line, wall = localization.SurfaceKind.LINE, localization.SurfaceKind.WALL
    return [localization.SurfaceMeasurement(line, tablemap.SensorOffset(10.0, 5.0), True, 1.0),
            localization.SurfaceMeasurement(line, tablemap.SensorOffset(10.0, -5.0), False, 1.0),
            localization.SurfaceMeasurement(wall, tablemap.SensorOffset(15.0, 0.0), False, 1.0)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--particles", type=int, default=20000)
    parser.add_argument("--segments", type=int, default=10)
    parser.add_argument("--rate", type=float, default=100.0, help="ticks per second")
    parser.add_argument("--target", type=float, default=99.0, help="tick rate to hold, Hz")
    args = parser.parse_args()

    odometry = vorn_test_odometry.SettableOdometry()
    odometry.set_pose(1.0, 0.6, 0.0, 0.3)
    config = localization.LocalizationConfig()
    config.particle_count = args.particles
    config.tick_period_ms = round(1000.0 / args.rate)
    service = localization.Localization(odometry, config, table_map(args.segments))
    observation = localization.Observation(Pose([1.0, 0.6, 0.0], 0.3), (0.01, 0.01, 0.02))
    observation.surface_measurements = readings()

    period = 1.0 / args.rate
    durations = []
    reads0 = odometry.pose_reads
    cpu0, start = time.process_time(), time.perf_counter()
    next_tick = start
    while True:
        now = time.perf_counter()
        if now - start >= args.seconds:
            break
        # The robot creeps along its heading; the observation sees it 1 cm off.
        x = 1.0 + 0.003 * len(durations) * math.cos(0.3)
        y = 0.6 + 0.003 * len(durations) * math.sin(0.3)
        odometry.set_pose(x, y, 0.0, 0.3)
        observation.pose = Pose([x + 0.01, y - 0.01, 0.0], 0.32)
        t0 = time.perf_counter()
        service.observe(observation)
        durations.append(time.perf_counter() - t0)
        next_tick += period
        now = time.perf_counter()
        if now >= next_tick:
            next_tick = now  # a late tick is not made up
        else:
            time.sleep(next_tick - now)
    wall = time.perf_counter() - start
    cpu = time.process_time() - cpu0
    worker_ticks = odometry.pose_reads - reads0 - len(durations)  # observe reads it once too
    service.stop()

    ms = sorted(d * 1000.0 for d in durations)
    print(f"{args.particles} particles, {args.segments} segments, 3 readings, "
          f"{args.rate:.0f} Hz for {wall:.1f} s")
    observes = len(durations)
    print(f"observe ticks held by Python: {observes / wall:7.2f} Hz ({observes} observes)")
    print(f"worker ticks held:            {worker_ticks / wall:7.2f} Hz ({worker_ticks} ticks)")
    print(f"observe: median {statistics.median(ms):.2f} ms, 99th percentile "
          f"{ms[int(0.99 * (len(ms) - 1))]:.2f} ms, max {ms[-1]:.2f} ms")
    print(f"process CPU share: {100.0 * cpu / wall:.1f} % of one core")
    held = min(observes, worker_ticks) / wall  # a tick counts only with its observe
    verdict = "met" if held >= args.target else "missed"
    print(f"tick rate held with an observe every tick: {held:.2f} Hz "
          f"(target >= {args.target:.0f} Hz: {verdict})")


if __name__ == "__main__":
    main()
