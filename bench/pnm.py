"""Reads binary PPM (P6) and PGM (P5) files as written by pdftoppm."""


def read_pnm(path):
    """Returns (width, height, channels, pixel bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] not in (b"P5", b"P6"):
        raise ValueError(path + ": not a binary PPM or PGM image")
    channels = 3 if fields[0] == b"P6" else 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, channels, data[pos:pos + width * height * channels]
