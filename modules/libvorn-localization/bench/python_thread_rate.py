"""Shows that a Localization ticking at 100 Hz does not slow a Python thread down: the worker
never takes the interpreter lock. Prints the loop rate of a Python thread without and with a
running service beside it, and their ratio.

Run inside the build environment, e.g.
    scripts/in-root python3.13 modules/libvorn-localization/bench/python_thread_rate.py
"""

import argparse
import statistics
import threading
import time

import murvane.localization as localization
import vorn_test_odometry


def loop_rate(seconds):
    """Iterations per second of a plain Python loop in a second thread."""
    count = 0
    stop = threading.Event()

    def spin():
        nonlocal count
        n = 0
        while not stop.is_set():
            n += 1
            if n & 0x3FF == 0:
                count = n
        count = n

    worker = threading.Thread(target=spin)
    start = time.perf_counter()
    worker.start()
    time.sleep(seconds)
    stop.set()
    worker.join()
    return count / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one measurement")
    parser.add_argument("--rounds", type=int, default=5, help="alternating measurements of each kind")
    parser.add_argument("--particles", type=int, default=128)
    args = parser.parse_args()

    odometry = vorn_test_odometry.SettableOdometry()
    config = localization.LocalizationConfig(tick_period_ms=10, particle_count=args.particles)
    alone, beside = [], []
    for _ in range(args.rounds):
        alone.append(loop_rate(args.seconds))
        service = localization.Localization(odometry, config)
        reads = odometry.pose_reads
        beside.append(loop_rate(args.seconds))
        ticks = odometry.pose_reads - reads
        service.stop()
        del service
    a, b = statistics.median(alone), statistics.median(beside)
    print(f"Python loop without a service: {a / 1e6:8.3f} M iterations/s (median of {args.rounds})")
    print(f"Python loop beside a 100 Hz service ({args.particles} particles, {ticks} ticks in the last "
          f"round): {b / 1e6:8.3f} M iterations/s")
    print(f"ratio (beside / without): {b / a:.3f}")


if __name__ == "__main__":
    main()
