#!/usr/bin/env python3
"""Draws the example tileset and ground-scenery images as PNG files (standard library only).

Usage: make_images.py <server UserData folder>
"""
import os
import struct
import sys
import zlib

TILE = 16


def png(width, height, pixel):
    """PNG bytes of an RGBA image; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def shade(color, amount):
    return tuple(max(0, min(255, c + amount)) for c in color[:3]) + (color[3],)


# Tileset cells (column, row) -> drawing function of the pixel inside the cell.
def stone(x, y):
    edge = x == 0 or y == 0
    dark = x == TILE - 1 or y == TILE - 1
    base = (112, 112, 120, 255)
    return shade(base, 30 if edge else -35 if dark else ((x * 7 + y * 3) % 5) * 3)


def brick(x, y):
    mortar = y % 8 == 7 or (x + (4 if (y // 8) % 2 else 0)) % 16 == 15
    return (200, 190, 170, 255) if mortar else shade((170, 70, 50, 255), (x * 5 + y) % 4 * 4)


def ladder(x, y):
    rail = x in (2, 3, 12, 13)
    rung = y % 5 == 2 and 2 <= x <= 13
    return (150, 100, 40, 255) if rail or rung else (0, 0, 0, 0)


def spikes(x, y):
    tooth = abs((x % 8) - 3.5) * 2 <= (y - 4) * 0.6 + 1 if y >= 4 else False
    if y >= 13:
        return (90, 90, 100, 255)
    return (210, 215, 225, 255) if tooth else (0, 0, 0, 0)


def grass(x, y):
    if y < 4:
        return shade((70, 170, 60, 255), 20 if (x + y) % 3 == 0 else 0)
    return shade((120, 85, 50, 255), (x * 3 + y * 5) % 4 * 5)


def wood(x, y):
    return (190, 140, 80, 255) if y % 4 else (140, 95, 50, 255)


def glass(x, y):
    return (200, 230, 255, 255) if x in (0, TILE - 1) or y in (0, TILE - 1) else (170, 210, 240, 120)


def lava(x, y):
    return shade((230, 90, 20, 255), ((x * 3 + y * 7) % 6) * 6)


CELLS = {
    (1, 0): stone,
    (2, 0): brick,
    (3, 0): ladder,
    (4, 0): spikes,
    (5, 0): grass,
    (6, 0): wood,
    (7, 0): glass,
    (0, 1): lava,
}


def tileset_pixel(x, y):
    cell = CELLS.get((x // TILE, y // TILE))
    return cell(x % TILE, y % TILE) if cell else (0, 0, 0, 0)


def scenery_pixel(x, y):
    """Rolling hills over a transparent sky."""
    import math
    hill = 70 + 18 * math.sin(x / 23.0) + 9 * math.sin(x / 7.0 + 1.3)
    if y < hill:
        return (0, 0, 0, 0)
    depth = int(y - hill)
    return shade((60, 120, 70, 255), -min(depth, 40))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    user_data = sys.argv[1]
    outputs = {
        os.path.join(user_data, "Tilesets", "zubarok_basic.png"): png(8 * TILE, 2 * TILE, tileset_pixel),
        os.path.join(user_data, "MapGroundScenery", "green_hills.png"): png(256, 128, scenery_pixel),
    }
    for path, data in outputs.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (path, len(data)))


if __name__ == "__main__":
    main()
