"""Image files read without outside modules, and the comparisons of the
picture export check (bench/picture_export_check.sh).

Every reader answers (width, height, rgb, alpha): rgb holds 3 bytes a pixel
from the top row (grey repeated as R = G = B, samples of fewer or more than
8 bits brought to 0..255), alpha 1 byte a pixel or None.

Commands (each prints one line and exits 1 when the files disagree):
  png A.png                         -> "WxH mode" (mode: palette rgb grey ... +alpha)
  same A B TOLERANCE [ALPHA.png]    colours of A and B within TOLERANCE; with
                                    ALPHA.png, A's alpha equal to its grey
  alpha A                           the alpha of A is present
  tiffpng RGBA.tif A.png            tiff2rgba's pixels equal A's (premultiplied
                                    as libtiff premultiplies)
  psnr A.ppm B.png MIN              the PSNR of A against B is at least MIN dB
"""
import struct
import sys
import zlib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from pnm import read_pnm  # noqa: E402


def _unfilter(raw, width, height, bpp, row_bytes):
    out = bytearray()
    prev = bytearray(row_bytes)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + row_bytes])
        pos += 1 + row_bytes
        for i in range(row_bytes):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return out


def _samples(row, count, bits):
    """count samples of `bits` bits from a row, as their raw values."""
    if bits == 8:
        return list(row[:count])
    if bits == 16:
        return [row[2 * i] << 8 | row[2 * i + 1] for i in range(count)]
    values = []
    mask = (1 << bits) - 1
    for i in range(count):
        bit = i * bits
        values.append(row[bit >> 3] >> (8 - bits - (bit & 7)) & mask)
    return values


def _to8(v, bits):
    if bits == 8:
        return v
    if bits == 16:
        return v >> 8
    return v * 255 // ((1 << bits) - 1)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos, idat, palette = 8, bytearray(), None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, bits, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if interlace:
        raise ValueError(path + ": interlaced")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    row_bytes = (width * channels * bits + 7) // 8
    raw = _unfilter(zlib.decompress(bytes(idat)), width, height, max(1, channels * bits // 8),
                    row_bytes)
    rgb, alpha = bytearray(), bytearray() if ctype in (4, 6) else None
    for y in range(height):
        s = _samples(raw[y * row_bytes:(y + 1) * row_bytes], width * channels, bits)
        for x in range(width):
            px = s[x * channels:(x + 1) * channels]
            if ctype == 3:
                i = min(px[0], len(palette) // 3 - 1)
                rgb += palette[3 * i:3 * i + 3]
                continue
            px = [_to8(v, bits) for v in px]
            if ctype in (0, 4):
                rgb += bytes([px[0]] * 3)
            else:
                rgb += bytes(px[:3])
            if alpha is not None:
                alpha.append(px[-1])
    mode = {0: "grey", 2: "rgb", 3: "palette", 4: "grey+alpha", 6: "rgb+alpha"}[ctype]
    return width, height, bytes(rgb), None if alpha is None else bytes(alpha), mode


def read_tiff_rgba(path):
    """An uncompressed 8-bit RGBA file as tiff2rgba -c none writes it."""
    with open(path, "rb") as f:
        data = f.read()
    end = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(end + "I", data[4:8])
    (count,) = struct.unpack(end + "H", data[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        e = data[ifd + 2 + 12 * i:ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(end + "HHI", e[:8])
        size = {3: 2, 4: 4}.get(kind, 1)
        if n * size <= 4:
            raw = e[8:8 + n * size]
        else:
            (off,) = struct.unpack(end + "I", e[8:12])
            raw = data[off:off + n * size]
        fmt = {3: "H", 4: "I"}.get(kind)
        tags[tag] = list(struct.unpack(end + fmt * n, raw)) if fmt else list(raw)
    width, height = tags[256][0], tags[257][0]
    spp = tags.get(277, [1])[0]
    pixels = b"".join(data[o:o + n] for o, n in zip(tags[273], tags[279]))
    rgb, alpha = bytearray(), bytearray()
    for p in range(width * height):
        rgb += pixels[p * spp:p * spp + 3]
        alpha.append(pixels[p * spp + 3] if spp > 3 else 255)
    return width, height, bytes(rgb), bytes(alpha)


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack("<I", data[10:14])
    width, height, _, bits = struct.unpack("<iiHH", data[18:30])
    colours, = struct.unpack("<I", data[46:50])
    palette = data[54:54 + 4 * (colours or (1 << bits if bits <= 8 else 0))]
    top_down = height < 0
    height = abs(height)
    row_bytes = ((width * bits + 7) // 8 + 3) // 4 * 4
    rgb = bytearray()
    for y in range(height):
        src = y if top_down else height - 1 - y
        row = data[offset + src * row_bytes:offset + (src + 1) * row_bytes]
        if bits == 24:
            for x in range(width):
                b, g, r = row[3 * x:3 * x + 3]
                rgb += bytes([r, g, b])
        else:
            for i in _samples(row, width, bits):
                b, g, r = palette[4 * i:4 * i + 3]
                rgb += bytes([r, g, b])
    return width, height, bytes(rgb), None


def worst(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0)


def main(argv):
    cmd = argv[1]
    if cmd == "png":
        w, h, _, _, mode = read_png(argv[2])
        print("%dx%d %s" % (w, h, mode))
        return 0
    if cmd == "same":
        a, b, tolerance = argv[2], argv[3], int(argv[4])
        readers = {"png": lambda p: read_png(p)[:4], "bmp": read_bmp}
        wa, ha, ca, aa = readers[a.rsplit(".", 1)[1]](a)
        wb, hb, cb, _ = readers[b.rsplit(".", 1)[1]](b)
        if (wa, ha) != (wb, hb):
            print("size %dx%d against %dx%d" % (wa, ha, wb, hb))
            return 1
        diff = worst(ca, cb)
        alpha_diff = 0
        if len(argv) > 5:
            wm, hm, cm, _, _ = read_png(argv[5])
            if aa is None or (wm, hm) != (wa, ha):
                print("no alpha matching the soft mask")
                return 1
            alpha_diff = worst(aa, cm[0::3])
        print("colour %d alpha %d" % (diff, alpha_diff))
        return 0 if diff <= tolerance and alpha_diff <= tolerance else 1
    if cmd == "tiffpng":
        wt, ht, ct, at = read_tiff_rgba(argv[2])
        wp, hp, cp, ap, _ = read_png(argv[3])
        if (wt, ht) != (wp, hp):
            print("size %dx%d against %dx%d" % (wt, ht, wp, hp))
            return 1
        if ap is not None:
            cp = bytes((v * ap[i // 3] + 127) // 255 for i, v in enumerate(cp))
        else:
            ap = bytes([255] * (wp * hp))
        diff, alpha_diff = worst(ct, cp), worst(at, ap)
        print("colour %d alpha %d" % (diff, alpha_diff))
        return 0 if diff == 0 and alpha_diff == 0 else 1
    if cmd == "psnr":
        w, h, channels, pixels = read_pnm(argv[2])
        wp, hp, cp, _, _ = read_png(argv[3])
        if (w, h) != (wp, hp):
            print("size %dx%d against %dx%d" % (w, h, wp, hp))
            return 1
        if channels == 1:
            pixels = bytes(v for v in pixels for _ in range(3))
        mse = sum((x - y) ** 2 for x, y in zip(pixels, cp)) / max(1, len(cp))
        import math
        psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
        print("psnr %.1f" % psnr)
        return 0 if psnr >= float(argv[4]) else 1
    print("unknown command " + cmd)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
