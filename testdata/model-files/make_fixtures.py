#!/usr/bin/env python3
"""Writes the PLY, OBJ and MTL fixtures of the model-file reader tests (run it in this folder).

Every file is hand-made here; none comes from another program or another library's samples.
"""
import struct


def write(name, data):
    with open(name, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def header(fmt, elements, comments=(), info=(), eol="\n"):
    lines = ["ply", "format %s 1.0" % fmt]
    lines += ["comment " + c for c in comments]
    lines += ["obj_info " + i for i in info]
    for name, rows, props in elements:
        lines.append("element %s %d" % (name, rows))
        lines += ["property " + p for p in props]
    lines.append("end_header")
    return (eol.join(lines) + eol).encode()


XYZ_DOUBLE = ["double x", "double y", "double z"]
XYZ_FLOAT = ["float x", "float y", "float z"]

# Another program's cloud: double positions, r g b a colour names, CRLF header, obj_info.
write("other_rgba_double.ply",
      header("ascii", [("vertex", 2, XYZ_DOUBLE + ["uchar r", "uchar g", "uchar b", "uchar a"])],
             comments=["made by hand"], info=["vertices 2"], eol="\r\n")
      + b"0.5 1.5 -2.25 255 0 51 255\r\n1 2 3 0 255 0 128\r\n")

# Float colours: the cloud claims colours and holds black.
write("float_colours.ply",
      header("ascii", [("vertex", 2, XYZ_FLOAT + ["float red", "float green", "float blue"])])
      + b"0 0 0 0.5 0.5 0.5\n1 1 1 1 1 1\n")

# A big-endian binary mesh with red green blue (no alpha), int ids and a strip element.
body = b"".join(struct.pack(">fffBBB", *p) for p in
                [(0, 0, 0, 10, 20, 30), (1, 0, 0, 40, 50, 60), (0, 1, 0, 70, 80, 90)])
body += struct.pack(">B3i", 3, 0, 1, 2)
body += struct.pack(">i", 4) + struct.pack(">4i", 0, 1, 2, 0)
write("big_endian_mesh.ply",
      header("binary_big_endian",
             [("vertex", 3, XYZ_FLOAT + ["uchar red", "uchar green", "uchar blue"]),
              ("face", 1, ["list uchar int vertex_indices"]),
              ("tristrips", 1, ["list int int vertex_indices"])]) + body)

# ushort face ids: the mesh has no triangles.
write("ushort_ids.ply",
      header("ascii", [("vertex", 3, XYZ_FLOAT), ("face", 1, ["list uchar ushort vertex_indices"])])
      + b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")

# A quad face: the file is refused, the line names the row length.
write("quad.ply",
      header("ascii", [("vertex", 4, XYZ_FLOAT), ("face", 1, ["list uchar int vertex_indices"])])
      + b"0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n")

# Triangles naming vertices that do not exist: dropped and counted.
write("bad_ids.ply",
      header("ascii", [("vertex", 3, XYZ_FLOAT), ("face", 3, ["list uchar int vertex_indices"])])
      + b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 3\n3 -1 1 2\n")

# A header claiming far more rows than the file holds, binary and text.
write("huge_count.ply",
      header("binary_little_endian", [("vertex", 4000000000, XYZ_FLOAT)]) + struct.pack("<3f", 1, 2, 3))
write("huge_count_ascii.ply", header("ascii", [("vertex", 10 ** 15, XYZ_FLOAT)]) + b"1 2 3\n")
# A huge list count in a binary face row.
write("huge_list.ply",
      header("binary_little_endian",
             [("vertex", 1, XYZ_FLOAT), ("face", 1, ["list uint int vertex_indices"])])
      + struct.pack("<3f", 0, 0, 0) + struct.pack("<I", 0xFFFFFFF0))
# A body cut short.
write("truncated.ply",
      header("binary_little_endian", [("vertex", 3, XYZ_FLOAT)]) + struct.pack("<4f", 0, 1, 2, 3))

# Two texture comments with blanks around the names: the last wins, trimmed.
write("two_textures.ply",
      header("ascii", [("vertex", 3, XYZ_FLOAT), ("face", 1, ["list uchar int vertex_indices",
                                                             "list uchar float texcoord"])],
             comments=["TextureFile a.jpg", "TextureFile   b.jpg  "])
      + b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2 6 0 0.25 0.5 0.75 1 0.125\n")

# OBJ with a plain "mtllib" name (no "./"), CRLF lines, used materials zeta then alpha.
write("plain_mtllib.obj",
      "mtllib plain.mtl\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvt 0 0\r\nvt 1 0\r\nvt 0 1\r\n"
      "usemtl zeta\r\nf 1/1 2/2 3/3\r\nusemtl alpha\r\nF 1/1 2/2 3/3\r\n")
write("plain.mtl",
      "newmtl zeta\nmap_Kd zeta.png\nnewmtl alpha\nKd 0.5 0.25 1\nmap_Kd tex.png\n"
      "map_Ks spec.png\nNs 10\nd 0.5\nillum 2\n")
# A text body that stops in the middle of a row.
write("truncated_ascii.ply", header("ascii", [("vertex", 3, XYZ_FLOAT)]) + b"0 0 0\n1 0 0\n0 1\n")
# Numbers no integer type holds, in a text body (once undefined behaviour in the reader).
write("int_overflow.ply",
      header("ascii", [("vertex", 3, XYZ_FLOAT), ("face", 1, ["list uchar int vertex_indices"])])
      + b"0 0 0\n1 0 0\n0 1 0\n3 0 1 1.55556e+96\n")
