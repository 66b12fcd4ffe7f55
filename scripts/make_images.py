#!/usr/bin/env python3
"""Draws the small GIF images of the web interface into web/vtpages/images/, and its icon
web/vtpages/favicon.ico (the passing server of the test list at 16 and 32 pixels).

Standard library only: shapes are drawn on a supersampled canvas, reduced to the image size,
blended onto white where partly covered (fully uncovered pixels stay transparent), and written as
GIF89a with our own LZW encoder. Run it again after changing a drawing:

    python3 scripts/make_images.py
"""
import math
import os
import struct
import sys

SS = 4  # samples per pixel in each direction

# A calm palette: slate for outlines, soft state colours.
SLATE = (0x3b, 0x4a, 0x5c)
SLATE_LIGHT = (0x8a, 0x97, 0xa6)
PANEL = (0xe9, 0xee, 0xf3)
WHITE = (0xff, 0xff, 0xff)
GOOD = (0x2f, 0x9e, 0x5f)
MEDIUM = (0xe2, 0xa2, 0x1c)
BAD = (0xd2, 0x45, 0x3b)
OFF = (0xa4, 0xad, 0xb7)
BLUE = (0x2f, 0x6f, 0xb3)
FOLDER = (0xd9, 0xb8, 0x66)
FOLDER_DARK = (0xb8, 0x93, 0x3f)


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.W, self.H = w * SS, h * SS
        self.px = [None] * (self.W * self.H)  # None = transparent, else (r, g, b)

    def _fill(self, inside, colour, bbox=None):
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        sx0, sy0 = max(0, int(math.floor(x0 * SS))), max(0, int(math.floor(y0 * SS)))
        sx1, sy1 = min(self.W, int(math.ceil(x1 * SS))), min(self.H, int(math.ceil(y1 * SS)))
        for sy in range(sy0, sy1):
            y = (sy + 0.5) / SS
            row = sy * self.W
            for sx in range(sx0, sx1):
                if inside((sx + 0.5) / SS, y):
                    self.px[row + sx] = colour

    def rect(self, x0, y0, x1, y1, colour):
        self._fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour, (x0, y0, x1, y1))

    def round_rect(self, x0, y0, x1, y1, r, colour):
        def inside(x, y):
            if not (x0 <= x < x1 and y0 <= y < y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        self._fill(inside, colour, (x0, y0, x1, y1))

    def circle(self, cx, cy, r, colour):
        self._fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour, (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r_out, r_in, colour):
        self._fill(lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out, colour,
                   (cx - r_out, cy - r_out, cx + r_out, cy + r_out))

    def polygon(self, pts, colour):
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]

        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self._fill(inside, colour, (min(xs), min(ys), max(xs), max(ys)))

    def line(self, ax, ay, bx, by, width, colour):
        r = width / 2.0
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            px, py = ax + t * dx - x, ay + t * dy - y
            return px * px + py * py <= r * r
        self._fill(inside, colour, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r))

    def pixels(self):
        """Reduces the samples: [(r, g, b) or None] per pixel, partial cover blended onto white."""
        out = []
        n = SS * SS
        for y in range(self.h):
            for x in range(self.w):
                r = g = b = 0.0
                covered = 0
                for sy in range(SS):
                    row = (y * SS + sy) * self.W + x * SS
                    for sx in range(SS):
                        c = self.px[row + sx]
                        if c is not None:
                            r += c[0]
                            g += c[1]
                            b += c[2]
                            covered += 1
                if covered * 4 < n:  # less than a quarter covered: transparent
                    out.append(None)
                    continue
                a = covered / n
                out.append(tuple(int(round(v / covered * a + 255 * (1 - a))) for v in (r, g, b)))
        return out


def lzw_encode(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buf = 0
    bit_len = 0

    def emit(code, size):
        nonlocal bit_buf, bit_len
        bit_buf |= code << bit_len
        bit_len += size
        while bit_len >= 8:
            out.append(bit_buf & 0xFF)
            bit_buf >>= 8
            bit_len -= 8

    size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, size)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        w = (k,)
    if w:
        emit(table[w], size)
    emit(end, size)
    if bit_len:
        out.append(bit_buf & 0xFF)
    return bytes(out)


def write_gif(path, w, h, pixels):
    colours = sorted({p for p in pixels if p is not None})
    shift = 0
    while len(colours) > 255:  # coarser colours until they fit (the drawings rarely need it)
        shift += 1
        pixels = [None if p is None else tuple((v >> shift) << shift for v in p) for p in pixels]
        colours = sorted({p for p in pixels if p is not None})
    palette = [(0xff, 0xff, 0xff)] + colours  # index 0: transparent
    bits = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    index = {c: i + 1 for i, c in enumerate(colours)}
    data = [0 if p is None else index[p] for p in pixels]
    min_code = max(2, bits)
    lzw = lzw_encode(data, min_code)
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", w, h, 0x80 | (bits - 1), 0, 0)
    for c in palette:
        out += bytes(c)
    out += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # graphic control: index 0 transparent
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0)
    out.append(min_code)
    for i in range(0, len(lzw), 255):
        chunk = lzw[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    with open(path, "wb") as f:
        f.write(out)


def write_ico(path, images):
    """An icon file of 32-bit images: images is [(size, pixels)], uncovered pixels transparent."""
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for size, pixels in images:
        rows = []
        for y in range(size - 1, -1, -1):  # bottom-up
            row = bytearray()
            for x in range(size):
                p = pixels[y * size + x]
                row += bytes((0, 0, 0, 0)) if p is None else bytes((p[2], p[1], p[0], 0xff))
            rows.append(bytes(row))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytes(mask_stride * size)  # all visible: the alpha channel decides
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        blob = header + b"".join(rows) + mask
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries + blobs)


def draw_at(size, draw, base=16):
    """A drawing in base-pixel units rendered at size pixels: drawn with size/base times the samples,
    then reduced SS x SS samples to a pixel."""
    global SS
    saved = SS
    SS = saved * size // base
    try:
        c = Canvas(base, base)
        draw(c)
    finally:
        SS = saved
    c.w = c.h = size  # the same samples, read as size x size pixels
    return c.pixels()


# ---- the drawings ------------------------------------------------------------------------------

def state_mark(c, cx, cy, led):
    """The state as shape and colour, so it reads without colour too: a disc for pass, a triangle for
    a pending notification, a cross for fail, a bar for switched off, a ring for monitoring off."""
    if led == GOOD:
        c.circle(cx, cy, 2.3, led)
    elif led == MEDIUM:
        c.polygon([(cx, cy - 2.8), (cx + 2.9, cy + 2.2), (cx - 2.9, cy + 2.2)], led)
    elif led == BAD:
        c.line(cx - 2.1, cy - 2.1, cx + 2.1, cy + 2.1, 1.7, led)
        c.line(cx + 2.1, cy - 2.1, cx - 2.1, cy + 2.1, 1.7, led)
    elif led == OFF:
        c.rect(cx - 2.5, cy - 0.8, cx + 2.5, cy + 0.8, led)
    else:
        c.ring(cx, cy, 2.2, 1.2, led)


def server(c, led):
    c.rect(3, 1, 13, 15, SLATE)
    c.rect(4, 2, 12, 14, PANEL)
    for y in (4, 7):
        c.rect(5, y, 11, y + 1, SLATE_LIGHT)
    state_mark(c, 8, 11, led)


def folder(c, led):
    c.rect(1, 3, 7, 5, FOLDER_DARK)
    c.rect(1, 5, 15, 14, FOLDER_DARK)
    c.rect(2, 6, 14, 13, FOLDER)
    if led:
        c.circle(11.5, 10.5, 3.3, WHITE)
        state_mark(c, 11.5, 10.5, led)


def tree_box(c, plus):
    c.rect(3, 3, 12, 12, SLATE_LIGHT)
    c.rect(4, 4, 11, 11, WHITE)
    c.rect(5, 7, 10, 8, SLATE)
    if plus:
        c.rect(7, 5, 8, 10, SLATE)


def tree_corner(c):
    for y in range(0, 8, 2):
        c.rect(7.5, y, 8.5, y + 1, SLATE_LIGHT)
    for x in range(8, 16, 2):
        c.rect(x, 7.5, x + 1, 8.5, SLATE_LIGHT)


def button_disc(c, colour):
    c.circle(10, 10, 8.5, colour)


def run_now(c):
    c.ring(10, 10, 8.5, 6.8, BLUE)
    c.polygon([(8, 6), (14.5, 10), (8, 14)], BLUE)


def edit(c):
    c.line(5, 15, 14, 6, 3.2, SLATE)
    c.line(13, 7, 15, 5, 3.2, BAD)
    c.polygon([(3.5, 16.5), (4.2, 13.5), (6.5, 15.8)], SLATE)
    c.rect(3, 17.5, 17, 18.5, SLATE_LIGHT)


def delete(c):
    c.line(5, 5, 15, 15, 3, BAD)
    c.line(15, 5, 5, 15, 3, BAD)


def start(c):
    c.circle(10, 10, 8.5, GOOD)
    c.polygon([(8, 5.5), (15, 10), (8, 14.5)], WHITE)


def stop(c):
    c.circle(10, 10, 8.5, BAD)
    c.rect(6.5, 6.5, 13.5, 13.5, WHITE)


def clear_data(c):
    c.rect(3, 16, 17, 17, SLATE_LIGHT)
    for x, top in ((4, 10), (8, 6), (12, 8)):
        c.rect(x, top, x + 3, 16, SLATE_LIGHT)
    c.circle(14, 6, 4.5, WHITE)
    c.circle(14, 6, 3.8, BAD)
    c.line(12.3, 6, 15.7, 6, 1.4, WHITE)


def new_action(c, colour):
    c.circle(10, 10, 8.5, colour)
    c.rect(9, 5, 11, 15, WHITE)
    c.rect(5, 9, 15, 11, WHITE)


def arrow(c, up):
    # Rows of 1, 3, 5, 7 and 9 pixels: crisp at this size.
    for i in range(5):
        y = 2 + i if up else 6 - i
        c.rect(4 - i, y, 5 + i, y + 1, SLATE)


IMAGES = {
    # name: (width, height, drawing)
    "1ph.gif": (1, 1, lambda c: None),
    "indup.gif": (9, 9, lambda c: arrow(c, True)),
    "inddown.gif": (9, 9, lambda c: arrow(c, False)),
    "sExpand.gif": (16, 16, lambda c: tree_box(c, True)),
    "sContract.gif": (16, 16, lambda c: tree_box(c, False)),
    "sBlankFolder.gif": (16, 16, tree_corner),
    "sServer.gif": (16, 16, lambda c: server(c, SLATE_LIGHT)),
    "sServerGood.gif": (16, 16, lambda c: server(c, GOOD)),
    "sServerMedium.gif": (16, 16, lambda c: server(c, MEDIUM)),
    "sServerBad.gif": (16, 16, lambda c: server(c, BAD)),
    "sServerDisabled.gif": (16, 16, lambda c: server(c, OFF)),
    "sFolder.gif": (16, 16, lambda c: folder(c, None)),
    "sFolderGood.gif": (16, 16, lambda c: folder(c, GOOD)),
    "sFolderMedium.gif": (16, 16, lambda c: folder(c, MEDIUM)),
    "sFolderBad.gif": (16, 16, lambda c: folder(c, BAD)),
    "checknow.gif": (20, 20, run_now),
    "edit.gif": (20, 20, edit),
    "delete.gif": (20, 20, delete),
    "start.gif": (20, 20, start),
    "stop.gif": (20, 20, stop),
    "cleardata.gif": (20, 20, clear_data),
    "newfailaction.gif": (20, 20, lambda c: new_action(c, BAD)),
    "newsuccessaction.gif": (20, 20, lambda c: new_action(c, GOOD)),
}


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "vtpages", "images")
    out_dir = sys.argv[1] if len(sys.argv) > 1 else root
    os.makedirs(out_dir, exist_ok=True)
    for name, (w, h, draw) in sorted(IMAGES.items()):
        c = Canvas(w, h)
        draw(c)
        write_gif(os.path.join(out_dir, name), w, h, c.pixels())
    print("wrote %d images to %s" % (len(IMAGES), os.path.normpath(out_dir)))
    icon = os.path.join(os.path.dirname(os.path.abspath(out_dir)), "favicon.ico")
    write_ico(icon, [(size, draw_at(size, lambda c: server(c, GOOD))) for size in (16, 32)])
    print("wrote " + os.path.normpath(icon))


if __name__ == "__main__":
    main()
