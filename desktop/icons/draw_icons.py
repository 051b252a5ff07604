#!/usr/bin/env python3
"""Draws Corvane's mark (a blue spiral on a light-blue square with curved corners) and writes the
icons that are kept in the repository: icons/32x32.png (the default window icon) and, for the web
front end, public/favicon.ico and the two placeholder logos. Run it again after changing the mark:

    python3 desktop/icons/draw_icons.py
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
PUBLIC = HERE.parent / "web" / "public"

SQUARE = (219, 234, 254)  # light blue
SPIRAL = (37, 99, 235)  # blue
EMBLEM = (55, 65, 81)  # grey of the placeholder logos


def coverage(size, inside, samples=4):
    """Per pixel, the share of `samples`^2 sub-pixel points for which inside(x, y) holds; x and y
    run from 0 to 1 across the image."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    hits += inside(x, y)
            row.append(hits / (samples * samples))
        rows.append(row)
    return rows


def in_rounded_square(x, y, radius=0.22):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def on_spiral(x, y, turns=2.5, width=0.055):
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    theta = math.atan2(dy, dx) % (2 * math.pi)
    step = 0.36 / turns  # distance between two turns of the arm
    for k in range(int(turns) + 1):
        arm = step * (theta + 2 * math.pi * k) / (2 * math.pi)
        if arm <= 0.36 and abs(r - arm) <= width / 2:
            return True
    return False


def mark_rgba(size):
    """The mark as rows of (r, g, b, a) with straight alpha; the corners are transparent."""
    square = coverage(size, in_rounded_square)
    spiral = coverage(size, lambda x, y: in_rounded_square(x, y) and on_spiral(x, y))
    rows = []
    for sq_row, sp_row in zip(square, spiral):
        row = []
        for a, s in zip(sq_row, sp_row):
            if a == 0:
                row.append((0, 0, 0, 0))
                continue
            mix = s / a
            rgb = tuple(round(c0 * (1 - mix) + c1 * mix) for c0, c1 in zip(SQUARE, SPIRAL))
            row.append(rgb + (round(255 * a),))
        rows.append(row)
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_rgba(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def png_palette(size, inside):
    """A palette image: transparent background, light-blue disc, grey emblem."""
    palette = [(0, 0, 0), SQUARE, EMBLEM]
    alpha = bytes([0, 255, 255])
    raw = bytearray()
    for py in range(size):
        raw.append(0)
        for px in range(size):
            x, y = (px + 0.5) / size, (py + 0.5) / size
            raw.append(inside(x, y))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + png_chunk(b"PLTE", bytes(v for c in palette for v in c)) + png_chunk(b"tRNS", alpha)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def emblem(x, y):
    r = math.hypot(x - 0.5, y - 0.5)
    if r > 0.48:
        return 0
    return 2 if 0.18 <= r <= 0.26 or (abs(x - 0.5) < 0.04 and r < 0.4) else 1


def ico_bitmap(rows):
    """One icon image in the bitmap form: a BITMAPINFOHEADER of twice the height, BGRA rows from the
    bottom, then an AND mask (all zero: the alpha channel decides)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(v for r, g, b, a in row for v in (b, g, r, a)) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def ico(images):
    """An icon file of (size, bytes) images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    (HERE / "32x32.png").write_bytes(png_rgba(mark_rgba(32)))
    images = [(s, ico_bitmap(mark_rgba(s))) for s in (16, 24, 32, 48, 64, 72, 96, 128)]
    images.append((256, png_rgba(mark_rgba(256))))
    PUBLIC.mkdir(parents=True, exist_ok=True)
    (PUBLIC / "favicon.ico").write_bytes(ico(images))
    (PUBLIC / "logo192.png").write_bytes(png_palette(192, emblem))
    (PUBLIC / "logo512.png").write_bytes(png_palette(512, emblem))


if __name__ == "__main__":
    main()
