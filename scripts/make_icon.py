#!/usr/bin/python3
"""Writes the program icon: res/converter.ico (one 16 x 16 image, 16 colours, as the Windows
resource MAINICON needs) and res/converter.png (the same picture for Linux desktops).
With --png SIZE OUT it writes only the picture as a SIZE x SIZE PNG (SIZE a multiple of 16, each
pixel a square block), for the icon theme's larger sizes.

The picture: a green worksheet in the upper left, a blue database drum in the lower right and a
red arrow from one to the other. Run from anywhere; it writes beside the other resources.
"""
import os
import struct
import sys
import zlib

# The standard 16-colour palette, index -> (r, g, b).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# One hex digit per pixel (a palette index), '.' for a transparent pixel; top row first.
PICTURE = [
    "222222222.......",
    "2FF7FF7F2.......",
    "2FF7FF7F2...9...",
    "277777772...99..",
    "2FF7FF7F2999999.",
    "2FF7FF7F2999999.",
    "277777772...99..",
    "2FF7FF7F2...9...",
    "222222222.......",
    "......4444444...",
    ".....4EEEEEEE4..",
    ".....4444444444.",
    ".....4CCCCCCCC4.",
    ".....4444444444.",
    ".....4CCCCCCCC4.",
    "......44444444..",
]
SIZE = 16
assert len(PICTURE) == SIZE and all(len(row) == SIZE for row in PICTURE)

BITMAPINFOHEADER_SIZE = 40
ICONDIR_SIZE = 6
ICONDIRENTRY_SIZE = 16
ICON_TYPE = 1
BI_RGB = 0


def pixel(x, y):
    """Palette index at (x, y), or None where the picture is transparent."""
    c = PICTURE[y][x]
    return None if c == "." else int(c, 16)


def row_bytes(bits_per_pixel):
    """Bytes of one bitmap row, padded to a 4-byte boundary."""
    return (SIZE * bits_per_pixel + 31) // 32 * 4


def ico_bytes():
    header = struct.pack("<IiiHHIIiiII", BITMAPINFOHEADER_SIZE, SIZE, SIZE * 2, 1, 4, BI_RGB,
                         0, 0, 0, len(PALETTE), 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bitmaps store the bottom row first
        row = bytearray(row_bytes(4))
        bits = bytearray(row_bytes(1))
        for x in range(SIZE):
            p = pixel(x, y)
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)  # mask bit set: the screen shows through
                p = 0
            row[x // 2] |= p << (4 if x % 2 == 0 else 0)
        colour += row
        mask += bits
    image = header + palette + colour + mask
    directory = struct.pack("<HHH", 0, ICON_TYPE, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, len(PALETTE), 0, 1, 4, len(image),
                        ICONDIR_SIZE + ICONDIRENTRY_SIZE)
    return directory + entry + image


def png_bytes(size=SIZE):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    scale = size // SIZE
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter type: none
        for x in range(size):
            p = pixel(x // scale, y // scale)
            raw += bytes((0, 0, 0, 0)) if p is None else bytes(PALETTE[p] + (255,))
    colour_type_rgba = 6
    ihdr = struct.pack(">IIBBBBB", size, size, 8, colour_type_rgba, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        size = int(sys.argv[2])
        if size < SIZE or size % SIZE:
            sys.exit("make_icon: SIZE must be a multiple of %d" % SIZE)
        with open(sys.argv[3], "wb") as f:
            f.write(png_bytes(size))
        return
    res = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res")
    with open(os.path.join(res, "converter.ico"), "wb") as f:
        f.write(ico_bytes())
    with open(os.path.join(res, "converter.png"), "wb") as f:
        f.write(png_bytes())


if __name__ == "__main__":
    main()
