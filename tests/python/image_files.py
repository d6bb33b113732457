"""Just enough of PNG and BMP to read the sample photograph and the programs'
results into NumPy arrays without an imaging package: 8-bit PNG (grey or
colour, not interlaced) and 24-bit BMP, both as blue-green-red like cv2."""
import struct
import zlib

import numpy as np

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _paeth(left, up, up_left):
    estimate = left + up - up_left
    to_left, to_up, to_up_left = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
    if to_left <= to_up and to_left <= to_up_left:
        return left
    return up if to_up <= to_up_left else up_left


def _unfilter(kind, line, previous, step):
    """One scan line back from its filter (PNG filter types 0 to 4)."""
    out = bytearray(line)
    if kind == 0:
        return out
    if kind == 2:
        return bytearray((a + b) & 0xFF for a, b in zip(line, previous))
    for i in range(len(out)):
        left = out[i - step] if i >= step else 0
        up = previous[i]
        up_left = previous[i - step] if i >= step else 0
        if kind == 1:
            out[i] = (out[i] + left) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + (left + up) // 2) & 0xFF
        elif kind == 4:
            out[i] = (out[i] + _paeth(left, up, up_left)) & 0xFF
        else:
            raise ValueError(f"unknown PNG filter {kind}")
    return out


def read_png(path):
    """H x W x 3 (blue, green, red) for a colour PNG, H x W for a grey one."""
    data = open(path, "rb").read()
    assert data[:8] == PNG_SIGNATURE, f"{path} is no PNG"
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    assert depth == 8 and colour in (0, 2) and interlace == 0, "unsupported PNG"
    step = 3 if colour == 2 else 1
    stride = width * step
    raw = zlib.decompress(compressed)
    rows, previous = [], bytearray(stride)
    for r in range(height):
        start = r * (stride + 1)
        previous = _unfilter(raw[start], raw[start + 1:start + 1 + stride], previous, step)
        rows.append(bytes(previous))
    image = np.frombuffer(b"".join(rows), np.uint8).reshape(height, width, step)
    return image[..., ::-1].copy() if step == 3 else image[..., 0].copy()


def read_bmp(path):
    """H x W x 3 (blue, green, red) of an uncompressed 24-bit BMP."""
    data = open(path, "rb").read()
    assert data[:2] == b"BM", f"{path} is no BMP"
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    assert struct.unpack("<H", data[28:30])[0] == 24, "not a 24-bit BMP"
    stride = (width * 3 + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, count=stride * abs(height), offset=offset)
    image = rows.reshape(abs(height), stride)[:, :width * 3].reshape(abs(height), width, 3)
    return image[::-1].copy() if height > 0 else image.copy()


def write_png(path, image):
    """Writes an array as PNG as cv2.imwrite would take it: H x W grey,
    H x W x 3 blue-green-red or H x W x 4 blue-green-red-alpha; uint8 or
    uint16 (16-bit samples, big-endian as PNG stores them). Filter 0, no
    interlacing."""
    image = np.asarray(image)
    depth = {np.dtype(np.uint8): 8, np.dtype(np.uint16): 16}[image.dtype]
    if image.ndim == 2:
        colour, samples = 0, image[..., None]
    else:
        colour = {3: 2, 4: 6}[image.shape[2]]
        order = [2, 1, 0] if image.shape[2] == 3 else [2, 1, 0, 3]
        samples = image[..., order]
    height, width = samples.shape[:2]
    raw = np.ascontiguousarray(samples, samples.dtype.newbyteorder(">")).reshape(height, -1)
    data = b"".join(b"\x00" + row.tobytes() for row in raw)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data)) +
                   chunk(b"IEND", b""))
