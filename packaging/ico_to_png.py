#!/usr/bin/env python3
"""Writes each image of a Windows icon file as a PNG, for the desktop's icon theme.

    ico_to_png.py ICON OUTPUT_FOLDER NAME   ->   OUTPUT_FOLDER/<W>x<H>/NAME.png, one per size

Only the standard library: the build must not need Qt or an image package for this. Reads icon
images stored as PNG (copied as they are) or as 32-bit (alpha) or 24-bit (AND mask) bitmaps; any
other depth is refused with a message, so a changed icon cannot slip through half converted.
"""
import os
import struct
import sys
import zlib


def fail(message):
    sys.stderr.write("ico_to_png: %s\n" % message)
    sys.exit(1)


def png_bytes(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap_to_rgba(blob, width, height):
    if len(blob) < 40:
        fail("bitmap header cut short")
    (size, bw, bh2, planes, bpp, compression) = struct.unpack("<IiiHHI", blob[:20])
    if size < 40 or bw != width or abs(bh2) != 2 * height or compression != 0:
        fail("unexpected bitmap header (%d x %d, compression %d)" % (bw, bh2, compression))
    if bpp not in (24, 32):
        fail("%d bits per pixel is not supported" % bpp)
    stride = ((width * bpp + 31) // 32) * 4
    mask_stride = ((width + 31) // 32) * 4
    pixels_at = size
    mask_at = pixels_at + stride * height
    if len(blob) < mask_at + mask_stride * height:
        fail("bitmap data cut short")
    use_alpha = bpp == 32 and any(
        blob[pixels_at + y * stride + x * 4 + 3]
        for y in range(height) for x in range(width))
    rows = []
    for y in range(height):
        src = height - 1 - y  # bottom-up
        row = bytearray()
        for x in range(width):
            p = pixels_at + src * stride + x * (bpp // 8)
            b, g, r = blob[p], blob[p + 1], blob[p + 2]
            if use_alpha:
                a = blob[p + 3]
            else:
                bit = blob[mask_at + src * mask_stride + x // 8] >> (7 - x % 8) & 1
                a = 0 if bit else 255
            row += bytes((r, g, b, a))
        rows.append(row)
    return rows


def main():
    if len(sys.argv) != 4:
        fail("usage: ico_to_png.py ICON OUTPUT_FOLDER NAME")
    icon_path, out_folder, name = sys.argv[1:]
    with open(icon_path, "rb") as f:
        data = f.read()
    if len(data) < 6:
        fail("not an icon file")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0 or len(data) < 6 + 16 * count:
        fail("not an icon file")
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        if offset + length > len(data):
            fail("image %d lies outside the file" % i)
        blob = data[offset:offset + length]
        if blob.startswith(b"\x89PNG\r\n\x1a\n"):
            out = blob
        else:
            out = png_bytes(w, h, bitmap_to_rgba(blob, w, h))
        folder = os.path.join(out_folder, "%dx%d" % (w, h))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(out)
        print("%dx%d" % (w, h))


if __name__ == "__main__":
    main()
