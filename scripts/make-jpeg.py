#!/usr/bin/env python3
"""Writes a JPEG file of a colour pattern: make-jpeg.py WIDTH HEIGHT SEED OUT.jpg

The pixels come from the seed alone, and cjpeg (libjpeg-turbo-progs)
encodes them, so the same arguments give the same file on every machine
with the same cjpeg.
"""
import subprocess
import sys


def pattern(width, height, seed):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(((x * 7 + seed * 31) % 256, (y * 5 + seed * 17) % 256,
                             ((x ^ y) * 3 + seed) % 256))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    width, height, seed = (int(a) for a in sys.argv[1:4])
    with open(sys.argv[4], "wb") as out:
        subprocess.run(["cjpeg", "-quality", "85"], input=pattern(width, height, seed),
                       stdout=out, check=True)


if __name__ == "__main__":
    main()
