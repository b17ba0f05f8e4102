#!/usr/bin/env python3
"""Draws the skin's bitmaps and the application icon and writes them as BMP and ICO files.

Run from anywhere: python3 resources/make_bitmaps.py. The output is committed, so the build does
not need Python. Ids, sizes and colour depths are what the dialogs expect:
  129 header 769x97, 140 main background 761x400, 136 (action dialog) and 138 (help and wait
  dialogs, without the light bands) dialog headers 461x97 (24 bpp);
  130/131 Help and 132/133 Exit buttons 107x27 (normal 24 bpp, pressed 8 bpp with a palette);
  icon 128 at 32x32 and 16x16.
Magenta (255, 0, 255) marks the button pixels through which the dialog shows; button edges are
hard so that no pink fringe remains around them.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGENTA = (255, 0, 255)
NAVY = (1, 0, 102)  # the dialogs' background colour 0x660001


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def fill_rect(img, x0, y0, x1, y1, colour):
    for y in range(max(y0, 0), min(y1, len(img))):
        row = img[y]
        for x in range(max(x0, 0), min(x1, len(row))):
            row[x] = colour


def vertical_gradient(img, y0, y1, top, bottom):
    for y in range(y0, y1):
        c = mix(top, bottom, (y - y0) / max(y1 - y0 - 1, 1))
        img[y] = [c] * len(img[y])


def disc(img, cx, cy, r, colour, inner=0.0):
    for y in range(int(cy - r) - 1, int(cy + r) + 2):
        for x in range(int(cx - r) - 1, int(cx + r) + 2):
            if 0 <= y < len(img) and 0 <= x < len(img[0]):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= r:
                    img[y][x] = colour


def logo(img, x, y, size, ring, accent):
    """The Q5 mark: a ring with a tail and a block 5 beside it."""
    r = size / 2
    disc(img, x + r, y + r, r, ring, inner=r * 0.62)
    for i in range(int(size * 0.28)):
        fill_rect(img, int(x + r * 1.25 + i), int(y + r * 1.25 + i), int(x + r * 1.25 + i + 3),
                  int(y + r * 1.25 + i + 3), ring)
    t = max(int(size * 0.16), 2)
    fx = int(x + size * 1.25)
    w = int(size * 0.7)
    fill_rect(img, fx, y, fx + w, y + t, accent)
    fill_rect(img, fx, y, fx + t, int(y + size / 2), accent)
    fill_rect(img, fx, int(y + size / 2 - t / 2), fx + w, int(y + size / 2 + t / 2), accent)
    fill_rect(img, fx + w - t, int(y + size / 2), fx + w, y + size, accent)
    fill_rect(img, fx, y + size - t, fx + w, y + size, accent)


def header(w, h, bands=True):
    img = canvas(w, h, NAVY)
    vertical_gradient(img, 0, h, (34, 52, 168), NAVY)
    # Diagonal light bands on the right (the help and wait dialogs' header goes without them).
    for y in range(h if bands else 0):
        for x in range(w // 2, w):
            if (x + y) % 46 < 9:
                img[y][x] = mix(img[y][x], (120, 140, 230), 0.25)
    fill_rect(img, 0, h - 2, w, h - 1, (150, 170, 240))
    logo(img, 18, 22, 46, (233, 222, 241), (223, 163, 147))
    return img


def main_background(w, h, header_height):
    img = canvas(w, h, NAVY)
    top = header(w, header_height)
    for y in range(header_height):
        img[y] = list(top[y])
    vertical_gradient(img, header_height, h, (12, 10, 118), NAVY)
    return img


def button(pressed, help_icon):
    w, h = 107, 27
    img = canvas(w, h, MAGENTA)
    body = (26, 44, 132) if not pressed else (0, 0, 102)
    light = (120, 150, 235) if not pressed else (51, 51, 153)
    # A pill with hard edges.
    r = h / 2 - 1
    for y in range(h):
        for x in range(w):
            cx = min(max(x + 0.5, r + 1), w - r - 1)
            d = math.hypot(x + 0.5 - cx, y + 0.5 - h / 2)
            if d <= r:
                img[y][x] = light if d > r - 1.5 else body
    if not pressed:
        for y in range(4, h // 2):
            for x in range(8, w - 8):
                if img[y][x] == body:
                    img[y][x] = mix(body, (90, 110, 210), 0.35)
    # The icon in the left part: a ring for Help, an arrow for Exit.
    ic = (255, 255, 255) if not pressed else (204, 204, 255)
    cx, cy = 10, h // 2
    if help_icon:
        disc(img, cx + 0.5, cy + 0.5, 4.5, ic, inner=2.6)
    else:
        fill_rect(img, cx - 4, cy - 1, cx + 2, cy + 1, ic)
        for i in range(4):
            fill_rect(img, cx + 2 - i, cy - 1 - i, cx + 3 - i, cy + 1 + i, ic)
    return img


def quantize(img):
    """Maps every pixel to the 6x6x6 colour cube; magenta is in the cube and stays exact."""
    levels = [0, 51, 102, 153, 204, 255]
    palette = [(r, g, b) for r in levels for g in levels for b in levels]
    index = {c: i for i, c in enumerate(palette)}

    def near(v):
        return min(levels, key=lambda l: abs(l - v))

    rows = [[index[(near(p[0]), near(p[1]), near(p[2]))] for p in row] for row in img]
    return palette, rows


def write_bmp24(path, img):
    h, w = len(img), len(img[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(img):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    with open(path, "wb") as f:
        f.write(head + info + data)


def write_bmp8(path, img):
    palette, rows = quantize(img)
    palette = palette + [(0, 0, 0)] * (256 - len(palette))
    h, w = len(rows), len(rows[0])
    stride = (w + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        data += bytes(row) + b"\0" * (stride - w)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    offset = 14 + 40 + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + pal + data)


def icon_image(size):
    img = [[(0, 0, 0, 0)] * size for _ in range(size)]
    r = size / 2 - 0.5
    for y in range(size):
        for x in range(size):
            d = math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2)
            if d <= r:
                c = mix((40, 64, 190), NAVY, y / size)
                img[y][x] = c + (255,)
    rgb = [[p[:3] for p in row] for row in img]
    logo(rgb, int(size * 0.12), int(size * 0.3), max(int(size * 0.4), 6), (233, 222, 241), (223, 163, 147))
    for y in range(size):
        for x in range(size):
            if img[y][x][3]:
                img[y][x] = rgb[y][x] + (255,)
    return img


def write_ico(path, sizes):
    entries = []
    blobs = []
    for size in sizes:
        img = icon_image(size)
        pixels = bytearray()
        for row in reversed(img):
            for r, g, b, a in row:
                pixels += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        mask = b"\0" * (mask_stride * size)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask),
                           0, 0, 0, 0)
        blobs.append(info + pixels + mask)
    offset = 6 + 16 * len(sizes)
    for size, blob in zip(sizes, blobs):
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob),
                                   offset))
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(sizes)) + b"".join(entries) + b"".join(blobs))


def main():
    out = os.path.join(HERE, "bitmaps")
    os.makedirs(out, exist_ok=True)
    write_bmp24(os.path.join(out, "129.bmp"), header(769, 97))
    write_bmp24(os.path.join(out, "140.bmp"), main_background(761, 400, 97))
    write_bmp24(os.path.join(out, "136.bmp"), header(461, 97))
    write_bmp24(os.path.join(out, "138.bmp"), header(461, 97, bands=False))
    write_bmp24(os.path.join(out, "130.bmp"), button(False, True))
    write_bmp8(os.path.join(out, "131.bmp"), button(True, True))
    write_bmp24(os.path.join(out, "132.bmp"), button(False, False))
    write_bmp8(os.path.join(out, "133.bmp"), button(True, False))
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    write_ico(os.path.join(icons, "128.ico"), [32, 16])


if __name__ == "__main__":
    main()
