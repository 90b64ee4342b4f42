# SPDX-License-Identifier: BSD-2-Clause
"""Threads: bulk work without the GIL, one key shared, and wipe() while others encrypt."""

import os
import sys
import threading

import zqr

KEY_BYTES = bytes.fromhex("00112233445566778899aabbccddeeff")


def test_bulk_work_releases_the_gil():
    """With a switch interval longer than the test, a thread that holds the GIL keeps it: the
    main thread can only look while the encryption is under way if the encryption let go."""
    key = zqr.IceKey(KEY_BYTES, 2)
    data = bytearray(64 << 20)
    seen_under_way = []
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        # A busy machine may hold up the main thread until the encryption is over, so a few tries.
        for _ in range(5):
            finished = threading.Event()

            def encrypt() -> None:
                key.encrypt(data, output=data)
                finished.set()

            thread = threading.Thread(target=encrypt)
            thread.start()  # returns once the new thread lets go of the GIL
            seen_under_way.append(not finished.is_set())
            thread.join()
            if seen_under_way[-1]:
                break
    finally:
        sys.setswitchinterval(previous)
    assert any(seen_under_way)


def test_one_key_in_many_threads():
    key = zqr.IceKey(KEY_BYTES, 2)
    sources = [os.urandom(1 << 20) for _ in range(4)]
    expected = [key.encrypt(source) for source in sources]
    results = [[] for _ in sources]

    def work(index: int) -> None:
        output = bytearray(len(sources[index]))
        for _ in range(10):
            key.encrypt(sources[index], output=output)
            results[index].append(bytes(output))
            results[index].append(key.decrypt(output) == sources[index])

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(sources))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, result in enumerate(results):
        assert result == [expected[index], True] * 10


def test_wipe_while_other_threads_encrypt():
    key = zqr.IceKey(KEY_BYTES, 2)
    data = os.urandom(4 << 20)
    expected = key.encrypt(data)
    workers = 3
    all_started = threading.Barrier(workers + 1)
    outcomes = []

    def work() -> None:
        output = bytearray(len(data))
        key.encrypt(data, output=output)
        all_started.wait()
        while True:
            if output != expected:
                outcomes.append("wrong bytes")
                return
            try:
                key.encrypt(data, output=output)
            except ValueError as error:
                outcomes.append(str(error))
                return

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for thread in threads:
        thread.start()
    all_started.wait()
    key.wipe()
    for thread in threads:
        thread.join()
    assert outcomes == ["the key has been wiped"] * workers
