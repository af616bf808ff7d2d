#!/bin/sh
# Builds the mesh-import fuzzer with clang, outside the normal build (CI runs the fixtures in
# testdata/geometry-files, not the fuzzer), and prepares a seed corpus from those fixtures.
#   sh fuzz/build.sh            -> build-fuzz/fuzz_import_trimesh, build-fuzz/corpus/
#   build-fuzz/fuzz_import_trimesh build-fuzz/corpus -runs=1000000 -rss_limit_mb=512 -timeout=5
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" -I/usr/include/eigen3 \
  "$root"/geometry/foundation/*.cpp "$root/fuzz/fuzz_import_trimesh.cpp" \
  -lpthread -o "$out/fuzz_import_trimesh"
# Seeds: the fixture files, each prefixed with the byte that selects its extension.
for f in "$root"/testdata/geometry-files/*.*; do
  case "$f" in
    *.stl) p=0 ;; *.obj) p=1 ;; *.off) p=2 ;; *.ply) p=3 ;; *.gpt) p=4 ;; *.gmesh) p=5 ;;
    *) continue ;;
  esac
  { printf "\\$(printf '%03o' $p)"; cat "$f"; } > "$out/corpus/$(basename "$f")"
done
echo "built $out/fuzz_import_trimesh"
