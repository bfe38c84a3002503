"""Reads pixels straight off an X server over its local socket and writes PNG files.

Only the few requests the suite needs (the connection handshake and GetImage) are spoken, so
screenshots and pixel checks need nothing beyond Python's standard library.
"""

import socket
import struct
import zlib


class XError(Exception):
    pass


def _pad(n):
    return (4 - n % 4) % 4


class Image:
    """A rectangle of 8-bit RGB pixels, row by row."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 per pixel

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, width, height):
        x = max(0, x)
        y = max(0, y)
        width = min(width, self.width - x)
        height = min(height, self.height - y)
        rows = []
        for row in range(y, y + height):
            start = (row * self.width + x) * 3
            rows.append(self.rgb[start:start + width * 3])
        return Image(width, height, b"".join(rows))

    def count(self, colour):
        """How many pixels have exactly this colour."""
        target = bytes(colour)
        return sum(1 for i in range(0, len(self.rgb), 3) if self.rgb[i:i + 3] == target)

    def png(self):
        raw = b"".join(b"\x00" + self.rgb[r * self.width * 3:(r + 1) * self.width * 3]
                       for r in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png())


class Display:
    """A connection to the X server of display :N on this machine."""

    def __init__(self, number, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect("/tmp/.X11-unix/X%d" % number)
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        status, _, _, _, extra = struct.unpack("<BBHHH", head)
        body = self._read(extra * 4)
        if status != 1:
            reason = body[:head[1]].decode("latin-1", "replace")
            raise XError("X server refused the connection: " + reason)
        self._parse_setup(body)
        self.sequence = 0

    def _read(self, n):
        data = bytearray()
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise XError("X server closed the connection")
            data += part
        return bytes(data)

    def _parse_setup(self, body):
        vendor_len, _, screens, formats, byte_order = struct.unpack_from("<HHBBB", body, 16)
        if byte_order != 0:
            raise XError("X server sends images most significant byte first, which is not read here")
        offset = 32 + vendor_len + _pad(vendor_len)
        self.bpp_by_depth = {}
        for _ in range(formats):
            depth, bpp, _ = struct.unpack_from("<BBB", body, offset)
            self.bpp_by_depth[depth] = bpp
            offset += 8
        if screens < 1:
            raise XError("X server has no screen")
        self.root, = struct.unpack_from("<I", body, offset)
        self.width, self.height = struct.unpack_from("<HH", body, offset + 20)
        self.root_depth = body[offset + 38]

    def get_image(self, x=0, y=0, width=None, height=None):
        """The root window's pixels in a rectangle, as RGB (24- and 32-bit TrueColor only)."""
        width = self.width - x if width is None else width
        height = self.height - y if height is None else height
        self.sock.sendall(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, x, y, width, height, 0xFFFFFFFF))
        self.sequence = (self.sequence + 1) & 0xFFFF
        while True:
            head = self._read(32)
            # Some events (MappingNotify when a keyboard map changes) reach every client unasked.
            if head[0] not in (0, 1):
                continue
            sequence, = struct.unpack_from("<H", head, 2)
            if sequence != self.sequence:
                continue
            if head[0] == 0:
                raise XError("GetImage failed with X error code %d" % head[1])
            break
        depth = head[1]
        length, = struct.unpack_from("<I", head, 4)
        data = self._read(length * 4)
        if self.bpp_by_depth.get(depth) != 32:
            raise XError("unsupported pixel format: depth %d" % depth)
        rgb = bytearray(width * height * 3)
        # ZPixmap at 32 bits per pixel, least significant byte first: blue, green, red, pad.
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Image(width, height, bytes(rgb))

    def close(self):
        self.sock.close()
