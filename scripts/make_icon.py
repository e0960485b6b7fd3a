#!/usr/bin/env python3
"""Draws the program icon and writes src/app/resources/app.ico.

The icon is a rounded blue-to-teal tile. From 32 pixels up it carries a white
sheet of paper with a folded corner and two arrows on it, one going out and one
coming in; at 16, 20 and 24 pixels the sheet is left out and two white arrows,
placed on whole pixels, fill the tile so that the picture stays sharp.

    python3 scripts/make_icon.py                  write app.ico
    python3 scripts/make_icon.py --check          fail when the committed app.ico
                                                  is not what this script draws
    python3 scripts/make_icon.py --preview FILE   also write a PNG sheet of every
                                                  size, actual size and enlarged

Only the standard library is used, and only exact floating-point arithmetic
(+, -, *, /, sqrt): the output is the same bytes on every machine.
"""

import argparse
import math
import pathlib
import struct
import sys
import zlib

OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "app" / "resources" / "app.ico"
SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
# Below this size every image is stored as a 32-bit DIB with an AND mask, which
# every icon reader understands; the 256 image is a PNG, as Windows expects.
PNG_FROM = 256

TILE_TOP_LEFT = (30, 102, 230)
TILE_BOTTOM_RIGHT = (12, 166, 154)
PAPER = (255, 255, 255)
FOLD = (190, 220, 246)
SHADOW = (8, 42, 92)
ARROW_OUT = (28, 108, 226)
ARROW_IN = (10, 150, 140)


def fail(message):
    sys.exit(f"make_icon.py: {message}")


# --- Shapes ---------------------------------------------------------------------
# A shape is a list of closed contours; a contour is a list of (x, y) points in
# pixels, y pointing down. All contours of one shape turn the same way, so that
# overlapping parts add up instead of cancelling.


def rounded_polygon(corners):
    """corners: [(x, y, radius)] in order. Each corner with a radius is replaced
    by a quadratic curve between the two points where a circle of that radius
    would touch the edges; the corner itself is the control point."""
    points = []
    count = len(corners)
    for i, (x, y, radius) in enumerate(corners):
        if radius <= 0:
            points.append((x, y))
            continue
        px, py, _ = corners[i - 1]
        nx, ny, _ = corners[(i + 1) % count]
        ux, uy, ulen = _unit(px - x, py - y)
        wx, wy, wlen = _unit(nx - x, ny - y)
        cosine = ux * wx + uy * wy
        # Distance from the corner to the touching points: radius / tan(angle / 2).
        reach = radius * math.sqrt((1.0 + cosine) / (1.0 - cosine))
        reach = min(reach, ulen / 2.0, wlen / 2.0)
        start = (x + ux * reach, y + uy * reach)
        end = (x + wx * reach, y + wy * reach)
        steps = max(2, math.ceil(3.0 * math.sqrt(reach)))
        for k in range(steps + 1):
            t = k / steps
            a, b, c = (1 - t) * (1 - t), 2 * (1 - t) * t, t * t
            points.append((a * start[0] + b * x + c * end[0], a * start[1] + b * y + c * end[1]))
    return _clockwise(points)


def _unit(dx, dy):
    length = math.sqrt(dx * dx + dy * dy)
    return dx / length, dy / length, length


def _clockwise(points):
    # Clockwise on screen (y down) means a positive shoelace sum.
    area = 0.0
    for i, (x0, y0) in enumerate(points):
        x1, y1 = points[(i + 1) % len(points)]
        area += x0 * y1 - x1 * y0
    return points if area > 0 else points[::-1]


def rounded_rect(x0, y0, x1, y1, radius):
    return [rounded_polygon([(x0, y0, radius), (x1, y0, radius), (x1, y1, radius), (x0, y1, radius)])]


def arrow(tail, tip, centre_y, shaft, head_length, head, radius=0.0):
    """A horizontal arrow from x=tail to x=tip. shaft and head are the full
    heights of the shaft and of the head's base; radius rounds the tail, the
    head's outer corners and its tip, and never the joints with the shaft."""
    direction = 1.0 if tip > tail else -1.0
    base = tip - direction * head_length
    top, bottom = centre_y - shaft / 2.0, centre_y + shaft / 2.0
    head_top, head_bottom = centre_y - head / 2.0, centre_y + head / 2.0
    return [rounded_polygon([
        (tail, top, radius), (base, top, 0.0), (base, head_top, radius),
        (tip, centre_y, radius),
        (base, head_bottom, radius), (base, bottom, 0.0), (tail, bottom, radius),
    ])]


def translate(shape, dx, dy):
    return [[(x + dx, y + dy) for x, y in contour] for contour in shape]


# --- Rasteriser -------------------------------------------------------------------
# Exact area coverage: every edge adds its signed area to an accumulation buffer,
# and a running sum along each row gives how much of each pixel the shape covers.


def coverage(shape, size):
    stride = size + 2
    buffer = [0.0] * (stride * size)
    for contour in shape:
        for i, start in enumerate(contour):
            end = contour[(i + 1) % len(contour)]
            for x, y in (start, end):
                if not (0 <= x <= size and 0 <= y <= size):
                    fail(f"point ({x}, {y}) lies outside the {size} pixel image")
            _accumulate_edge(buffer, stride, size, start, end)
    mask = [0.0] * (size * size)
    for y in range(size):
        total = 0.0
        row = y * stride
        for x in range(size):
            total += buffer[row + x]
            mask[y * size + x] = min(1.0, abs(total))
    return mask


def _accumulate_edge(buffer, stride, height, start, end):
    (x0, y0), (x1, y1) = start, end
    if y0 == y1:
        return
    sign = 1.0
    if y0 > y1:
        sign = -1.0
        x0, y0, x1, y1 = x1, y1, x0, y0
    slope = (x1 - x0) / (y1 - y0)
    x = x0
    for y in range(int(y0), min(height, math.ceil(y1))):
        dy = min(y + 1.0, y1) - max(float(y), y0)
        x_next = x + slope * dy
        area = dy * sign
        left, right = (x, x_next) if x < x_next else (x_next, x)
        left_floor = math.floor(left)
        left_index = int(left_floor)
        right_index = int(math.ceil(right))
        row = y * stride
        if right_index <= left_index + 1:
            # The edge stays within one pixel column on this row.
            middle = 0.5 * (x + x_next) - left_floor
            buffer[row + left_index] += area - area * middle
            buffer[row + left_index + 1] += area * middle
        else:
            step = 1.0 / (right - left)
            left_fraction = left - left_floor
            first = 0.5 * step * (1.0 - left_fraction) * (1.0 - left_fraction)
            right_fraction = right - right_index + 1.0
            last = 0.5 * step * right_fraction * right_fraction
            buffer[row + left_index] += area * first
            if right_index == left_index + 2:
                buffer[row + left_index + 1] += area * (1.0 - first - last)
            else:
                second = step * (1.5 - left_fraction)
                buffer[row + left_index + 1] += area * (second - first)
                for column in range(left_index + 2, right_index - 1):
                    buffer[row + column] += area * step
                before_last = second + (right_index - left_index - 3) * step
                buffer[row + right_index - 1] += area * (1.0 - before_last - last)
            buffer[row + right_index] += area * last
        x = x_next


# --- Painting ---------------------------------------------------------------------


class Image:
    """Premultiplied RGBA in floats from 0 to 1."""

    def __init__(self, size):
        self.size = size
        self.pixels = [0.0] * (size * size * 4)

    def fill(self, shape, paint, opacity=1.0):
        """paint is an (r, g, b) colour or a function (x, y) -> (r, g, b)."""
        mask = coverage(shape, self.size)
        pixels = self.pixels
        for index, amount in enumerate(mask):
            if amount <= 0.0:
                continue
            colour = paint if isinstance(paint, tuple) else paint(index % self.size + 0.5, index // self.size + 0.5)
            alpha = amount * opacity
            keep = 1.0 - alpha
            at = index * 4
            for channel in range(3):
                pixels[at + channel] = colour[channel] / 255.0 * alpha + pixels[at + channel] * keep
            pixels[at + 3] = alpha + pixels[at + 3] * keep

    def rgba(self):
        """Straight (not premultiplied) RGBA bytes, rows from the top; fully
        transparent pixels are black."""
        out = bytearray(self.size * self.size * 4)
        for index in range(self.size * self.size):
            at = index * 4
            alpha = self.pixels[at + 3]
            a = _byte(alpha)
            if a == 0:
                continue
            for channel in range(3):
                out[at + channel] = _byte(self.pixels[at + channel] / alpha)
            out[at + 3] = a
        return bytes(out)


def _byte(value):
    return max(0, min(255, int(value * 255.0 + 0.5)))


def diagonal_gradient(size, first, second):
    def paint(x, y):
        t = (x + y) / (2.0 * size)
        return tuple(a + (b - a) * t for a, b in zip(first, second))
    return paint


# --- The icon ---------------------------------------------------------------------


def draw(size):
    image = Image(size)
    if size < 32:
        _draw_small(image)
    else:
        _draw_large(image)
    return image.rgba()


# Hand-placed small versions: tile bounds and radius, arrow shaft height, head
# length and height, and for each arrow its centre line, tail and tip. Shafts and
# tiles sit on whole pixels.
SMALL_LAYOUTS = {
    16: dict(tile=(0, 0, 16, 16, 3.0), shaft=2, head_length=4, head=6,
             out=(5, 3, 13), back=(11, 13, 3)),
    20: dict(tile=(1, 1, 19, 19, 4.0), shaft=2, head_length=4, head=7,
             out=(7, 4, 16), back=(13, 16, 4)),
    24: dict(tile=(1, 1, 23, 23, 4.5), shaft=3, head_length=5, head=9,
             out=(8.5, 5, 19), back=(15.5, 19, 5)),
}


def _draw_small(image):
    layout = SMALL_LAYOUTS[image.size]
    x0, y0, x1, y1, radius = layout["tile"]
    image.fill(rounded_rect(x0, y0, x1, y1, radius),
               diagonal_gradient(image.size, TILE_TOP_LEFT, TILE_BOTTOM_RIGHT))
    for centre_y, tail, tip in (layout["out"], layout["back"]):
        image.fill(arrow(tail, tip, centre_y, layout["shaft"], layout["head_length"], layout["head"]), PAPER)


def _draw_large(image):
    size = image.size
    unit = size / 256.0

    def at(value):
        # Key lines on whole pixels keep the edges crisp at every size.
        return float(round(value * unit))

    image.fill(rounded_rect(at(8), at(8), at(248), at(248), 54 * unit),
               diagonal_gradient(size, TILE_TOP_LEFT, TILE_BOTTOM_RIGHT))

    left, top, right, bottom = at(62), at(34), at(194), at(222)
    fold = at(46)
    corner = 14 * unit
    paper = [rounded_polygon([
        (left, top, corner), (right - fold, top, 3 * unit), (right, top + fold, 3 * unit),
        (right, bottom, corner), (left, bottom, corner),
    ])]
    image.fill(translate(paper, 0.0, 6 * unit), SHADOW, opacity=0.22)
    image.fill(paper, PAPER)
    image.fill([rounded_polygon([
        (right - fold, top, 3 * unit), (right, top + fold, 3 * unit),
        (right - fold, top + fold, 8 * unit),
    ])], FOLD)

    # Shafts at least three pixels thick with their edges on whole pixels, so
    # that the arrows still read at 32 pixels.
    shaft = max(3.0, float(round(20 * unit)))
    head = shaft + 2.0 * max(2.0, float(round(16 * unit)))
    head_length = max(4.0, float(round(32 * unit)))
    radius = 4 * unit
    for tail, tip, centre, colour in ((82, 174, 116, ARROW_OUT), (174, 82, 172, ARROW_IN)):
        centre_y = at(centre - 10) + shaft / 2.0
        image.fill(arrow(at(tail), at(tip), centre_y, shaft, head_length, head, radius), colour)


# --- File formats -------------------------------------------------------------------


def png(size, rgba, compressed=None):
    """compressed: the IDAT payload to use, when it is known to decompress to
    these pixels (see --check)."""
    if compressed is None:
        compressed = zlib.compress(_png_rows(size, rgba), 9)
    return (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + _chunk(b"IDAT", compressed)
            + _chunk(b"IEND", b""))


def _png_rows(size, rgba):
    rows = bytearray()
    stride = size * 4
    previous = bytes(stride)
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        rows.append(2)  # filter "Up": the tile's gradient leaves small differences
        rows.extend((row[i] - previous[i]) & 0xFF for i in range(stride))
        previous = row
    return bytes(rows)


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def dib(size, rgba):
    """BITMAPINFOHEADER, BGRA rows from the bottom, then the AND mask (1 where
    the pixel is fully transparent), rows padded to four bytes."""
    mask_stride = (size + 31) // 32 * 4
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):
        mask_row = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            colour.extend((b, g, r, a))
            if a == 0:
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask.extend(mask_row)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """images: [(size, encoded image)]."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, encoded in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(encoded), offset + len(data))
        data += encoded
    return directory + entries + data


def make(reuse_compressed=None):
    """[(size, rgba)] and the ICO file made of them. reuse_compressed(size, raw)
    may return an existing IDAT payload that decompresses to raw."""
    drawn = [(size, draw(size)) for size in SIZES]
    images = []
    for size, rgba in drawn:
        if size < PNG_FROM:
            images.append((size, dib(size, rgba)))
        else:
            compressed = reuse_compressed(size, _png_rows(size, rgba)) if reuse_compressed else None
            images.append((size, png(size, rgba, compressed)))
    return drawn, ico(images)


# --- Checking and previewing --------------------------------------------------------


def committed_idat(committed):
    """A reuse_compressed for make(): the committed file's IDAT payload for a
    size, when it holds the same pixel rows. Another zlib may compress the same
    rows to other bytes; everything else must still match byte for byte."""
    def reuse(size, raw):
        try:
            _, _, count = struct.unpack_from("<HHH", committed, 0)
            for i in range(count):
                side, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", committed, 6 + 16 * i)
                if (side or 256) != size:
                    continue
                encoded = committed[offset:offset + length]
                # Signature and IHDR are 8 + 25 bytes; the IDAT chunk follows.
                (idat_length,) = struct.unpack_from(">I", encoded, 33)
                payload = encoded[41:41 + idat_length]
                return payload if zlib.decompress(payload) == raw else None
        except (struct.error, zlib.error):
            return None
        return None
    return reuse


def preview(drawn, path):
    """A sheet: each size at actual size on a light and a dark background, then
    enlarged (nearest neighbour) so that single pixels can be judged."""
    backgrounds = ((246, 248, 252), (40, 40, 44))
    blocks = []  # (x, y, scale, size, rgba, background)
    x = 8
    for size, rgba in drawn:
        for row, background in enumerate(backgrounds):
            blocks.append((x, 8 + row * 264, 1, size, rgba, background))
        x += size + 8
    width = x
    y = 8 + 2 * 264
    x = 8
    for size, rgba in drawn:
        if size > 48:
            continue
        scale = 8 if size <= 24 else 4
        blocks.append((x, y, scale, size, rgba, backgrounds[0]))
        x += size * scale + 8
    width = max(width, x)
    height = y + 8 + 24 * 8 + 8
    sheet = bytearray(b"\xc8\xc8\xc8" * width * height)
    for bx, by, scale, size, rgba, background in blocks:
        for py in range(size * scale):
            for px in range(size * scale):
                at = ((py // scale) * size + px // scale) * 4
                a = rgba[at + 3] / 255.0
                colour = bytes(int(rgba[at + c] * a + background[c] * (1.0 - a) + 0.5) for c in range(3))
                target = ((by + py) * width + bx + px) * 3
                sheet[target:target + 3] = colour
    rows = bytearray()
    for row in range(height):
        rows.append(0)
        rows.extend(sheet[row * width * 3:(row + 1) * width * 3])
    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + _chunk(b"IDAT", zlib.compress(bytes(rows), 9))
                     + _chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description="Draws the program icon into " + str(OUTPUT))
    parser.add_argument("--check", action="store_true", help="fail when the committed icon differs from the drawing")
    parser.add_argument("--preview", type=pathlib.Path, help="also write a PNG sheet of every size here")
    arguments = parser.parse_args()

    drawn, data = make()
    if arguments.preview:
        preview(drawn, arguments.preview)
    if arguments.check:
        if not OUTPUT.exists():
            fail(f"{OUTPUT} is missing; run scripts/make_icon.py")
        committed = OUTPUT.read_bytes()
        if committed != data and make(committed_idat(committed))[1] != committed:
            fail(f"{OUTPUT} differs from what scripts/make_icon.py draws; run it and commit the result")
        print(f"{OUTPUT.name} matches scripts/make_icon.py")
        return
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    OUTPUT.write_bytes(data)
    print(f"wrote {OUTPUT} ({len(data)} bytes; sizes {', '.join(map(str, SIZES))})")


if __name__ == "__main__":
    main()
