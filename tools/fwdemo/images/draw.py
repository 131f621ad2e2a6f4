"""Draws the demonstration's small images (run from this directory; writes the PNG files)."""

import math
import struct
import zlib


def png(path, size, pixel):
    """Writes an RGBA PNG whose pixel (x, y) is pixel(x, y) in 0..1 coordinates."""
    rows = b"".join(
        b"\0" + b"".join(bytes(pixel((x + 0.5) / size, (y + 0.5) / size)) for x in range(size))
        for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)


def disc(colour, inner=None):
    def pixel(x, y):
        r = math.hypot(x - 0.5, y - 0.5)
        if r > 0.47:
            return CLEAR
        return inner(x, y) or colour if inner else colour
    return pixel


WHITE = (255, 255, 255, 255)


def arrow(x, y):
    # A white arrow pointing right.
    if 0.25 <= x <= 0.55 and 0.42 <= y <= 0.58:
        return WHITE
    if 0.5 <= x <= 0.78 and abs(y - 0.5) <= (0.78 - x) * 1.1:
        return WHITE
    return None


def tick(x, y):
    # A white check mark: two strokes.
    def near(ax, ay, bx, by):
        t = max(0, min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                       ((bx - ax) ** 2 + (by - ay) ** 2)))
        return math.hypot(x - ax - t * (bx - ax), y - ay - t * (by - ay)) < 0.08
    return WHITE if near(0.27, 0.52, 0.44, 0.7) or near(0.44, 0.7, 0.74, 0.32) else None


def play(x, y):
    # A white triangle pointing right.
    return WHITE if 0.36 <= x <= 0.72 and abs(y - 0.5) <= (0.72 - x) * 0.85 else None


def dot(x, y):
    return WHITE if math.hypot(x - 0.5, y - 0.5) < 0.17 else None


def sheet(x, y):
    # A page with a folded corner and three lines.
    if not (0.2 <= x <= 0.8 and 0.1 <= y <= 0.9) or (x - 0.6) > (y - 0.1):
        return CLEAR
    if (x - 0.6) > (y - 0.1) - 0.04 or x < 0.24 or x > 0.76 or y < 0.14 or y > 0.86:
        return (60, 90, 140, 255)
    if 0.3 <= x <= 0.7 and any(abs(y - ly) < 0.025 for ly in (0.45, 0.58, 0.71)):
        return (120, 140, 170, 255)
    return (250, 250, 245, 255)


png("link.png", 16, disc((40, 110, 200, 255), arrow))
png("submit.png", 16, disc((40, 150, 80, 255), tick))
png("button.png", 16, disc((220, 120, 30, 255), dot))
png("script.png", 16, disc((130, 70, 170, 255), play))
png("row.png", 24, sheet)
