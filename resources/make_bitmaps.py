#!/usr/bin/env python3
"""Draws the skin's bitmaps and the application icon and writes them as BMP, ICO, PNG and SVG files.

Run from anywhere: python3 resources/make_bitmaps.py [OUTPUT_FOLDER] (by default this folder). The
output is committed, so the build does not need Python. Ids, sizes and colour depths are what the dialogs expect:
  129 header 769x97, 140 main background 761x400, 136 (action dialog) and 138 (help and wait
  dialogs, without the light bands) dialog headers 461x97 (24 bpp);
  130/131 Help and 132/133 Exit buttons 107x27 (normal 24 bpp, pressed 8 bpp with a palette);
  icon 128 at 32x32 and 16x16.
The desktop's icon theme gets the same mark drawn afresh at each size (icons/hicolor/<N>x<N>/apps,
and a scalable SVG): rectangles fall on whole pixels, only curves and the diagonal are smoothed.
Magenta (255, 0, 255) marks the button pixels through which the dialog shows; button edges are
hard so that no pink fringe remains around them.
"""
import math
import os
import struct
import sys
import zlib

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


# ---- The icon theme's set ----------------------------------------------------------------------
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
RING = (233, 222, 241)
ACCENT = (223, 163, 147)
DISC_TOP = (40, 64, 190)
SUPERSAMPLE = 4


def mark_geometry(size, snap):
    """The icon's shapes for a size in pixels, in the proportions of icon_image() and logo().

    snap puts the rectangles on whole pixels (bitmaps); the SVG takes the exact proportions."""
    whole = int if snap else float
    s = max(whole(size * 0.4), 6)
    x, y = whole(size * 0.12), whole(size * 0.3)
    r = s / 2
    # At the smallest size a 5 of 2-pixel strokes is a solid block, and a 3-pixel tail hides the Q.
    small = snap and s < 8
    t = 1 if small else max(whole(s * 0.16), 2)
    fx = whole(x + s * 1.25)
    w = whole(s * 0.7)
    mid = whole(y + s / 2 - t / 2)
    half = whole(y + s / 2)
    return {
        "disc": (size / 2, size / 2, size / 2 - 0.5),
        "ring": (x + r, y + r, r, r * 0.62),
        # The tail: a square of side `width` slid diagonally by `length`, as logo() stamps it.
        "tail": (x + r * 1.25, y + r * 1.25, max(s * 0.25, 2 if small else 3), s * 0.28),
        "five": [(fx, y, fx + w, y + t), (fx, y, fx + t, half), (fx, mid, fx + w, mid + t),
                 (fx + w - t, half, fx + w, y + s), (fx, y + s - t, fx + w, y + s)],
    }


def in_tail(px, py, tail):
    ax, ay, width, length = tail
    dx, dy = px - ax, py - ay
    # Some slide t in [0, length] puts the point inside the square at (ax + t, ay + t).
    low = max(dx - width, dy - width, 0.0)
    high = min(dx, dy, length)
    return low < high or (low == high and dx - low < width and dy - low < width and low >= 0)


def shade(size, px, py, g):
    """The colour of the mark at a point, or None outside the disc."""
    cx, cy, radius = g["disc"]
    if math.hypot(px - cx, py - cy) > radius:
        return None
    rx, ry, outer, inner = g["ring"]
    if inner <= math.hypot(px - rx, py - ry) <= outer or in_tail(px, py, g["tail"]):
        return RING
    for x0, y0, x1, y1 in g["five"]:
        if x0 <= px < x1 and y0 <= py < y1:
            return ACCENT
    return mix(DISC_TOP, NAVY, py / size)


def theme_icon(size):
    """RGBA rows; each pixel averages SUPERSAMPLE x SUPERSAMPLE points of the shapes."""
    g = mark_geometry(size, snap=True)
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc, hits = [0, 0, 0], 0
            for j in range(n):
                for i in range(n):
                    c = shade(size, x + (i + 0.5) / n, y + (j + 0.5) / n, g)
                    if c is not None:
                        hits += 1
                        acc = [acc[k] + c[k] for k in range(3)]
            if hits:
                row += bytes(int(round(v / hits)) for v in acc) + bytes((hits * 255 // (n * n),))
            else:
                row += bytes(4)
        rows.append(row)
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    height, width = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg_icon(size=256):
    g = mark_geometry(size, snap=False)
    hexa = lambda c: "#%02x%02x%02x" % c
    cx, cy, radius = g["disc"]
    rx, ry, outer, inner = g["ring"]
    ax, ay, width, length = g["tail"]
    tail = [(ax, ay), (ax + width, ay), (ax + width + length, ay + length),
            (ax + width + length, ay + width + length), (ax + length, ay + width + length),
            (ax, ay + width)]
    ring = ("M %g %g a %g %g 0 1 0 %g 0 a %g %g 0 1 0 %g 0 Z "
            "M %g %g a %g %g 0 1 0 %g 0 a %g %g 0 1 0 %g 0 Z"
            % (rx - outer, ry, outer, outer, 2 * outer, outer, outer, -2 * outer,
               rx - inner, ry, inner, inner, 2 * inner, inner, inner, -2 * inner))
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (size, size, size, size),
        '  <title>Q5 Updater</title>',
        '  <defs>',
        '    <linearGradient id="disc" x1="0" y1="0" x2="0" y2="%d" gradientUnits="userSpaceOnUse">'
        % size,
        '      <stop offset="0" stop-color="%s"/>' % hexa(DISC_TOP),
        '      <stop offset="1" stop-color="%s"/>' % hexa(NAVY),
        '    </linearGradient>',
        '  </defs>',
        '  <circle cx="%g" cy="%g" r="%g" fill="url(#disc)"/>' % (cx, cy, radius),
        '  <path fill="%s" fill-rule="evenodd" d="%s"/>' % (hexa(RING), ring),
        '  <polygon fill="%s" points="%s"/>'
        % (hexa(RING), " ".join("%g,%g" % p for p in tail)),
    ]
    for x0, y0, x1, y1 in g["five"]:
        lines.append('  <rect fill="%s" x="%g" y="%g" width="%g" height="%g"/>'
                     % (hexa(ACCENT), x0, y0, x1 - x0, y1 - y0))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def write_theme_icons(folder):
    for size in ICON_SIZES:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        write_png(os.path.join(apps, "q5updater.png"), theme_icon(size))
    apps = os.path.join(folder, "scalable", "apps")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "q5updater.svg"), "w") as f:
        f.write(svg_icon())


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else HERE
    out = os.path.join(root, "bitmaps")
    os.makedirs(out, exist_ok=True)
    write_bmp24(os.path.join(out, "129.bmp"), header(769, 97))
    write_bmp24(os.path.join(out, "140.bmp"), main_background(761, 400, 97))
    write_bmp24(os.path.join(out, "136.bmp"), header(461, 97))
    write_bmp24(os.path.join(out, "138.bmp"), header(461, 97, bands=False))
    write_bmp24(os.path.join(out, "130.bmp"), button(False, True))
    write_bmp8(os.path.join(out, "131.bmp"), button(True, True))
    write_bmp24(os.path.join(out, "132.bmp"), button(False, False))
    write_bmp8(os.path.join(out, "133.bmp"), button(True, False))
    icons = os.path.join(root, "icons")
    os.makedirs(icons, exist_ok=True)
    write_ico(os.path.join(icons, "128.ico"), [32, 16])
    write_theme_icons(os.path.join(icons, "hicolor"))


if __name__ == "__main__":
    main()
