#!/usr/bin/env python3
"""Writes the small geometry files of this folder. Run it here: python3 make_fixtures.py"""
import struct


def stl_header(text=b"fixture"):
    return text.ljust(80, b"\0")


def stl_facet(n, a, b, c):
    return struct.pack("<12fH", *n, *a, *b, *c, 0)


def write(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(name, "wb") as f:
        f.write(data)


T0 = ((0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 1, 0))
T1 = ((0, 0, -1), (-1, -2, -3), (-4, -5, -6), (-7, -8, -9))

# Valid models, one per format: a unit right triangle and a second one (shared corner).
write("two_facets_binary.stl", stl_header(b"solid looks like text") + struct.pack("<i", 2)
      + stl_facet(*T0) + stl_facet(*T1))
write("two_facets_ascii.stl",
      "solid two\n"
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
      " endloop\nendfacet\n"
      "facet normal 0 0 -1\n outer loop\n  vertex -1 -2 -3\n  vertex -4 -5 -6\n"
      "  vertex -7 -8 -9\n endloop\nendfacet\n"
      "endsolid two\n")
write("textured.obj",
      "# two triangles\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
      "vn 0 0 1\ng part\nusemtl m\nf 1/1 2/2 3/3\nf 2/2/1 4/1/1 3/3/1\nf 1 2 4\n")
write("square.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n4 0 2 3 1\n")
write("colored.ply",
      "ply\nformat ascii 1.0\ncomment fixture\nelement vertex 3\nproperty float x\n"
      "property float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
      "property uchar blue\nelement face 1\nproperty list uchar int vertex_indices\n"
      "end_header\n1 2 3 255 0 0\n4 5 6 0 255 0\n7 8 9 0 0 255\n3 0 1 2\n")
write("textured.gpt",
      "1 3 1 3\n0 0 0 0 0 1 1 0 0\n1 0 0 0 0 1 0 1 0\n0 1 0 0 0 1 0 0 1\n0 1 2\n"
      "0 0 0\n1 0 0\n0 1 0\n2 1 0\n")
write("triangle.gmesh", "3\n0 0 0 1 0 0\n0 1 0\n1\n0 1 2\n")

# Hostile files: each one once made a reader loop for ever, read past the end, allocate from
# a header claim, or hand out triangles that name no vertex.
# Binary STL announcing 3 facets but holding one and a half.
write("truncated_count.stl", stl_header() + struct.pack("<i", 3) + stl_facet(*T0)
      + stl_facet(*T1)[:25])
# Binary STL announcing 2^31 - 1 facets; holds two. A negative coordinate puts a byte >= 0x80
# after the count, so it is judged binary.
write("huge_count.stl", stl_header() + struct.pack("<i", 2**31 - 1) + stl_facet(*T1)
      + stl_facet(*T0))
# Shorter than a binary header.
write("short.stl", "solid tiny\nendsolid\n")
# ASCII STL cut off inside its second facet.
write("ascii_mid_facet.stl",
      "solid cut\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n"
      "  vertex 0 1 0\n endloop\nendfacet\nfacet normal 0 0 1\n outer loop\n  vertex 5 6 7\n"
      "  vertex 8 9")
# ASCII STL whose first vertex has a single number, then junk words up to the end of the file.
write("ascii_short_vertex.stl",
      "solid s\nfacet normal 0 0 1\n outer loop\n  vertex 2\n  vertex 1 0 0\n  vertex 0 1 0\n"
      " endloop\nendfacet\nthis is not a facet at all\n")
# OBJ faces with index 0, negative (relative) and out-of-range indices, and texture indices
# out of range on the second or third corner.
write("bad_indices.obj",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\n"
      "f 1/1 2/2 3/2\n"      # kept, textured
      "f 0 1 2\n"            # index 0
      "f -1 -2 -3\n"         # relative indices
      "f 1 2 4\n"            # past the last vertex
      "f 1 2 99999999999\n"  # past the int range
      "f 1/1 2/3 3/1\n"      # kept, texture index 3 out of range: no texture coordinates
      "f 1/2 2/1 3/9\n")     # kept, same on the third corner
write("bad_ids.off", "OFF\n3 4 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 3\n3 -1 0 1\n3 2 1 0\n")
write("bad_ids.ply",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 3\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 7\n3 2 1 0\n")
# gpt with a face id past the vertices and texture indices outside the list.
write("bad_indices.gpt",
      "1 3 3 4\n0 0 0 0 0 1 1 1 1\n1 0 0 0 0 1 1 1 1\n0 1 0 0 0 1 1 1 1\n"
      "0 1 2\n0 1 3\n2 1 0\n"
      "0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
      "0 1 2\n3 3 3\n1 2 4\n")
# gmesh announcing two billion vertices but holding three, then a face past them.
write("huge_count.gmesh", "2000000000\n0 0 0\n1 0 0\n0 1 0\n")
write("bad_ids.gmesh", "3\n0 0 0\n1 0 0\n0 1 0\n3\n0 1 2\n0 1 3\n-1 0 1\n")
# Negative counts everywhere.
write("negative_counts.gpt", "1 -5 -7 -9\n0 0 0 0 0 1 1 1 1\n")
write("negative_counts.off", "OFF\n-3 -1 0\n0 0 0\n")
# PLY with CRLF line ends: "end_header" never matches exactly.
write("crlf.ply",
      "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
      "property float z\r\nelement face 1\r\nproperty list uchar int vertex_indices\r\n"
      "end_header\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n")
# OBJ with a 600-character comment line after the first triangle.
write("long_line.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n#" + "x" * 600
      + "\nv 5 5 5\nf 1 2 4\n")
