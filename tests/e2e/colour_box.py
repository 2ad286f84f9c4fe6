#!/usr/bin/env python3
"""colour_box.py R G B [TOLERANCE]: grabs the X screen ($DISPLAY, 1280 x 800) with ffmpeg and prints the
bounding box "x0 y0 x1 y1" (inclusive) of the pixels within TOLERANCE (default 24) of the colour in every
channel, or nothing when there are none. The end-to-end editor test finds a fixture's picture on screen
with it."""
import os
import subprocess
import sys

WIDTH, HEIGHT = 1280, 800


def main():
    r, g, b = (int(v) for v in sys.argv[1:4])
    tol = int(sys.argv[4]) if len(sys.argv) > 4 else 24
    raw = subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", f"{WIDTH}x{HEIGHT}",
         "-i", os.environ["DISPLAY"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True, timeout=10).stdout  # a server that stops answering ends the grab
    xs, ys = [], []
    for y in range(HEIGHT):
        row = raw[y * WIDTH * 3:(y + 1) * WIDTH * 3]
        for x in range(0, WIDTH):
            p = x * 3
            if abs(row[p] - r) <= tol and abs(row[p + 1] - g) <= tol and abs(row[p + 2] - b) <= tol:
                xs.append(x)
                ys.append(y)
    if xs:
        print(min(xs), min(ys), max(xs), max(ys))


if __name__ == "__main__":
    main()
