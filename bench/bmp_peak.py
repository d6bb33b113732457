#!/usr/bin/env python3
"""Peak bytes of BMP files under a folder while a command runs.

Usage: bench/bmp_peak.py FOLDER -- COMMAND...

Runs COMMAND and, every 20 ms until it ends, sums the sizes of the *.bmp
files anywhere under FOLDER (the batch's working directories); prints the
largest sum seen, in bytes, and COMMAND's exit status. A file that goes
between listing and measuring counts as nothing.
"""
import os
import subprocess
import sys
import time


def bmp_bytes(folder):
    total = 0
    for directory, _, names in os.walk(folder):
        for name in names:
            if name.endswith(".bmp"):
                try:
                    total += os.stat(os.path.join(directory, name)).st_size
                except OSError:
                    pass
    return total


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    folder, command = sys.argv[1], sys.argv[3:]
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        peak = max(peak, bmp_bytes(folder))
        time.sleep(0.02)
    peak = max(peak, bmp_bytes(folder))
    print(f"peak_bmp_bytes {peak} exit {process.returncode}")


if __name__ == "__main__":
    main()
