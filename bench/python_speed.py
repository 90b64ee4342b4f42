# SPDX-License-Identifier: BSD-2-Clause
"""Python's speed against C++'s, as ratios from one sitting.

  <python with zqr> bench/python_speed.py [build folder] [runs]

Run it with an interpreter that has zqr installed, for example the virtual environment that the
python_package test leaves in the build (build/default/python/venv/bin/python); the build must
hold bench/libbulk_timer.so (the default preset builds it). Prints:
- IceKey.encrypt(data, output=buf) on 256 MiB against the C++ bulk call, ice::encrypt_blocks,
  on the very same two buffers (libbulk_timer.so, loaded with ctypes, times it from inside);
- the same for short runs, per call, where Python's own work shows (7 KiB keeps the GIL, 8 KiB
  lets go of it);
- two Python threads, each encrypting a buffer of its own under one shared key, against one
  thread doing both buffers' work, for buffers that stay in the processor's caches and for
  buffers that do not; and the same with the C++ call in both threads (through ctypes, which
  lets go of the GIL), what the machine itself allows;
- encrypt_stream from memory into a writer that drops the bytes, against the bulk call.
Runs of the things compared alternate, so that a machine that slows down for a while slows all
of them alike; each figure is the median of its runs.
"""

import ctypes
import io
import os
import platform
import statistics
import sys
import threading
import time
from pathlib import Path

import zqr

KEY = bytes.fromhex("9e27c45d83b116e8")


def median_pair(first, second, runs):
    """Medians of `runs` alternating calls of two timers, each returning seconds."""
    firsts, seconds = [], []
    for _ in range(runs):
        firsts.append(first())
        seconds.append(second())
    return statistics.median(firsts), statistics.median(seconds)


def load_timer(build: Path):
    library = build / "bench" / "libbulk_timer.so"
    if not library.is_file():
        sys.exit(f"no {library}: build the default preset first (cmake --workflow --preset default)")
    timer = ctypes.CDLL(str(library)).ice_bench_encrypt_seconds
    timer.restype = ctypes.c_double
    timer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int32, ctypes.c_void_p,
                      ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t]
    return timer


def address(buffer: bytearray) -> int:
    return ctypes.addressof(ctypes.c_char.from_buffer(buffer))


def compare_bulk(timer, size: int, runs: int, repeats: int):
    """Seconds per call of Python's encrypt and of the C++ call, same key, same buffers."""
    data = bytearray(os.urandom(size))
    output = bytearray(size)
    key = zqr.IceKey(KEY)

    def python_side() -> float:
        start = time.perf_counter()
        for _ in range(repeats):
            key.encrypt(data, output=output)
        return (time.perf_counter() - start) / repeats

    def cpp_side() -> float:
        seconds = timer(KEY, len(KEY), 0, address(data), address(output), size, repeats)
        assert seconds >= 0
        return seconds / repeats

    python_side(), cpp_side()  # both paths warm, both buffers resident
    return median_pair(python_side, cpp_side, runs)


def compare_threads(encrypt, size: int, rounds: int, runs: int):
    """Seconds for `rounds` in-place encryptions of each of two buffers by encrypt(buffer, rounds):
    one thread doing both, then two threads, one buffer each."""
    buffers = [bytearray(os.urandom(size)) for _ in range(2)]

    def one_thread() -> float:
        start = time.perf_counter()
        for _ in range(rounds):
            encrypt(buffers[0], 1)
            encrypt(buffers[1], 1)
        return time.perf_counter() - start

    def two_threads() -> float:
        threads = [threading.Thread(target=encrypt, args=(buffer, rounds)) for buffer in buffers]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return time.perf_counter() - start

    one_thread(), two_threads()
    return median_pair(one_thread, two_threads, runs)


def compare_stream(timer, size: int, runs: int):
    data = bytes(os.urandom(size))
    scratch = bytearray(data)

    class Discard(io.RawIOBase):
        def writable(self) -> bool:
            return True

        def write(self, piece) -> int:
            return len(piece)

    def stream() -> float:
        source = io.BytesIO(data)
        start = time.perf_counter()
        zqr.encrypt_stream(source, Discard())
        return time.perf_counter() - start

    def bulk() -> float:
        return timer(KEY, len(KEY), 0, address(scratch), address(scratch), size, 1)

    stream(), bulk()
    return median_pair(stream, bulk, runs)


def main() -> None:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/default")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    timer = load_timer(build)
    print(f"zqr {zqr.__version__} from {Path(zqr.__file__).parent}, bulk path {zqr.bulk_path()}, "
          f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs; "
          f"medians of {runs} runs")

    python_s, cpp_s = compare_bulk(timer, 256 << 20, runs, 1)
    print(f"\n256 MiB, encrypt(data, output=buf): Python {python_s * 1e3:.1f} ms "
          f"({(256 << 20) / python_s / 1e9:.2f} GB/s), C++ {cpp_s * 1e3:.1f} ms")
    print(f"  Python speed / C++ speed: {cpp_s / python_s:.3f}  (goal: 0.95 or more)")

    print("\nshort runs, per call: Python's time, C++'s, and what Python adds")
    for size in (8, 64, 1024, 7168, 8192, 65536):
        python_s, cpp_s = compare_bulk(timer, size, runs, max(1, (4 << 20) // size))
        print(f"  {size:6d} B: Python {python_s * 1e6:8.3f} us, C++ {cpp_s * 1e6:8.3f} us, "
              f"added {(python_s - cpp_s) * 1e6:6.3f} us; speed / C++ speed {cpp_s / python_s:.3f}")

    key = zqr.IceKey(KEY)

    def python_encrypt(buffer: bytearray, rounds: int) -> None:
        for _ in range(rounds):
            key.encrypt(buffer, output=buffer)

    def cpp_encrypt(buffer: bytearray, rounds: int) -> None:  # ctypes lets go of the GIL
        timer(KEY, len(KEY), 0, address(buffer), address(buffer), len(buffer), rounds)

    print("\ntwo threads, each its own buffer, one shared key: speed / one thread's")
    for size, rounds in ((1 << 20, 256), (16 << 20, 16), (256 << 20, 2)):
        for name, encrypt in (("Python", python_encrypt), ("C++", cpp_encrypt)):
            one_s, two_s = compare_threads(encrypt, size, rounds, runs)
            print(f"  {name:6} {size >> 20:4d} MiB buffers x {rounds:3d}: one thread "
                  f"{one_s * 1e3:6.1f} ms, two threads {two_s * 1e3:6.1f} ms, ratio {one_s / two_s:.2f}")

    stream_s, bulk_s = compare_stream(timer, 256 << 20, runs)
    print(f"\n256 MiB encrypt_stream from io.BytesIO to a writer that drops it: {stream_s * 1e3:.1f} ms,"
          f" bulk call in place {bulk_s * 1e3:.1f} ms; speed / bulk call's: {bulk_s / stream_s:.3f}")


if __name__ == "__main__":
    main()
