#!/usr/bin/env python3
"""Writes the 1000 x 110 RGBA logo: a green waveform strip on a transparent ground."""
import math, struct, sys, zlib

W, H = 1000, 110

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

rows = []
for y in range(H):
    row = bytearray([0])
    for x in range(W):
        env = 0.5 + 0.45 * math.sin(x * 0.013) * math.sin(x * 0.051 + 1.0)
        amp = abs(math.sin(x * 0.37) * 0.6 + math.sin(x * 0.11) * 0.4) * env * (H / 2 - 6)
        d = abs(y - H / 2)
        if d <= amp:
            g = int(120 + 100 * (1 - d / max(amp, 1)))
            row += bytes([0, g, 40, 255])
        elif d <= amp + 1.5:
            row += bytes([0, 128, 0, 96])
        else:
            row += bytes([0, 0, 0, 0])
    rows.append(bytes(row))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"sRGB", b"\x00")
png += chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
png += chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
