#!/usr/bin/env python3
# make_icon.py - writes keldra.ico: one 32 x 32 image with 16 colours (a parcel with an arrow).
#
# The icon is committed; run this script only to change the picture.
import struct
import sys

# The 16 colours of the standard VGA palette, as (blue, green, red, 0) in the file.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, GREY, YELLOW, BLUE, WHITE = 0, 3, 8, 11, 12, 15

SIZE = 32


def picture():
    """Rows top to bottom of colour indices, None where the icon is transparent."""
    rows = [[None] * SIZE for _ in range(SIZE)]
    # The parcel: a box from (4, 12) to (27, 29) with a dark lid band and an outline.
    for y in range(12, 30):
        for x in range(4, 28):
            edge = y in (12, 29) or x in (4, 27)
            rows[y][x] = BLACK if edge else (DARK_YELLOW if y < 16 else YELLOW)
    for y in range(13, 29):
        rows[y][15] = rows[y][16] = GREY
    # The arrow pointing down into the parcel.
    for y in range(1, 10):
        for x in range(13, 19):
            rows[y][x] = BLUE
    for i, y in enumerate(range(10, 16)):
        for x in range(9 + i, 23 - i):
            rows[y][x] = BLUE if rows[y][x] != BLACK else BLACK
    for y in range(1, 3):
        for x in range(14, 18):
            rows[y][x] = WHITE
    return rows


def icon_bytes():
    rows = picture()
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "keldra.ico"
    with open(out, "wb") as f:
        f.write(icon_bytes())
