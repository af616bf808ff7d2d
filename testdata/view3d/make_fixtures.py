#!/usr/bin/env python3
"""Writes the model files of the 3D view tests. Run it here: python3 make_fixtures.py"""
import struct
import zlib


def write(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(name, "wb") as f:
        f.write(data)


def png(width, height, pixel):
    """An 8-bit RGB PNG; pixel(x, y) gives (r, g, b). Row 0 is the top row."""
    raw = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                   for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# A 4 x 4 texture: top half red, bottom half green (tests check the flip to bottom-up rows).
write("texture.png", png(4, 4, lambda x, y: (255, 0, 0) if y < 2 else (0, 255, 0)))

# A mesh PLY with an upper-case extension (the extension test is case-blind) and a texture.
write("scan.PLY",
      "ply\nformat ascii 1.0\ncomment TextureFile texture.png\nelement vertex 4\n"
      "property float x\nproperty float y\nproperty float z\nelement face 2\n"
      "property list uchar int vertex_indices\nproperty list uchar float texcoord\nend_header\n"
      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
      "3 0 1 2 6 0 0 1 0 1 1\n3 0 2 3 6 0 0 1 1 0 1\n")

# A point cloud with colours as PLY, and the same points under an extension not handled.
write("cloud.ply",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
      "end_header\n0 0 0 255 0 0\n1 0 0 255 0 0\n0 1 0 255 0 0\n")
write("cloud.xyz", "0 0 0\n1 0 0\n0 1 0\n")

# An OBJ whose material names the texture relatively (map_Kd).
write("textured.obj",
      "mtllib textured.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
      "vt 0 1\nusemtl skin\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n")
write("textured.mtl", "newmtl skin\nKd 1 1 1\nmap_Kd texture.png\n")
