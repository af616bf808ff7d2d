#!/bin/sh
# Builds the libFuzzer targets with clang, outside the normal build (CI runs the fixtures in
# testdata/, not the fuzzers), and prepares a seed corpus for each:
#   fuzz_import_trimesh   the mesh import; seeds: the fixtures in testdata/geometry-files
#   fuzz_replay_folder    a replay folder written from the input, opened and read frame by frame
#   fuzz_frame_decoders   the depth and colour frame decoders and the pose list
#   fuzz_param_parser     the SLAM parameter reader, plain texts and scrambled files
#   fuzz_model_files      the PLY, OBJ and MTL readers; seeds: testdata/model-files
#   sh fuzz/build.sh            -> build-fuzz/<target>, build-fuzz/corpus[_<target>]/
#   build-fuzz/fuzz_replay_folder build-fuzz/corpus_replay_folder -rss_limit_mb=2048 -timeout=10
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus" "$out/obj"
flags="-std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
inc="-I$root -I/usr/include/eigen3 -I/usr/include/opencv4"
# The libraries once, instrumented for coverage but without libFuzzer's main; an object is
# rebuilt when its source is newer.
sources() { find "$root/$1" -name '*.cpp' -not -path '*/tests/*' | sort; }
object() { echo "$out/obj/$(echo "${1#$root/}" | tr '/' '_' | sed 's/\.cpp$/.o/')"; }
libs="geometry/foundation platform/scanner_sim platform/ply scan/utils scan/modelio"
for lib in $libs; do
  for src in $(sources $lib); do
    o=$(object "$src")
    if [ ! -f "$o" ] || [ "$src" -nt "$o" ]; then echo "$src $o"; fi
  done
done | xargs -r -P 3 -n 2 sh -c "clang++ $flags -fsanitize=fuzzer-no-link $inc -c \"\$0\" -o \"\$1\""
objects() { for lib in "$@"; do for src in $(sources $lib); do object "$src"; done; done; }
found=$(objects geometry/foundation)
sim=$(objects platform/scanner_sim)
scan=$(objects scan/utils)
model=$(objects platform/ply scan/modelio)
cv="-lopencv_calib3d -lopencv_imgcodecs -lopencv_imgproc -lopencv_core"
clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_import_trimesh.cpp" $found -lpthread \
  -o "$out/fuzz_import_trimesh"
for t in replay_folder frame_decoders; do
  clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_$t.cpp" $sim $found $cv -lpthread -o "$out/fuzz_$t"
  mkdir -p "$out/corpus_$t"
  FUZZ_WRITE_SEEDS="$out/corpus_$t" "$out/fuzz_$t"
done
clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_param_parser.cpp" $scan $found $cv -lpthread \
  -o "$out/fuzz_param_parser"
clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_model_files.cpp" $model $scan $found $cv -lpthread \
  -o "$out/fuzz_model_files"

# Mesh seeds: the fixture files, each prefixed with the byte that selects its extension.
for f in "$root"/testdata/geometry-files/*.*; do
  case "$f" in
    *.stl) p=0 ;; *.obj) p=1 ;; *.off) p=2 ;; *.ply) p=3 ;; *.gpt) p=4 ;; *.gmesh) p=5 ;;
    *) continue ;;
  esac
  { printf "\\$(printf '%03o' $p)"; cat "$f"; } > "$out/corpus/$(basename "$f")"
done

# Parameter seeds: texts in memory (first byte even) and scrambled files (odd).
mkdir -p "$out/corpus_param_parser"
printf '\000// slam\n\tclipPlaneDistance 3\t\t// mm\nicp_iter 20\n[main]\n-- section\nratio 0.5\r\n' \
  > "$out/corpus_param_parser/plain"
printf '\000a 1\nA 2\nkey\nx/y -1\n  flag true' > "$out/corpus_param_parser/layers"
python3 - "$out/corpus_param_parser/scrambled" <<'PY'
import sys
key = b"fuzz-key"
text = b"\tvoxel 0.4 // c\r\nmaxFragment 120\r\n\x00tail 1\n"
body = bytes(b ^ key[i % len(key)] for i, b in enumerate(text))
open(sys.argv[1], "wb").write(b"\x01" + body)
PY

# Model-file seeds: the first byte picks the reader (0 PLY cloud, 1 PLY mesh, 2 OBJ with its
# MTL after a "\n====\n" line, 3 MTL alone).
mkdir -p "$out/corpus_model_files"
m="$root/testdata/model-files"
for f in "$m"/*.ply; do
  { printf '\000'; cat "$f"; } > "$out/corpus_model_files/cloud_$(basename "$f")"
  { printf '\001'; cat "$f"; } > "$out/corpus_model_files/mesh_$(basename "$f")"
done
{ printf '\002'; cat "$m/plain_mtllib.obj"; printf '\n====\n'; cat "$m/plain.mtl"; } > "$out/corpus_model_files/obj"
{ printf '\003'; cat "$m/plain.mtl"; } > "$out/corpus_model_files/mtl"
echo "built $out/fuzz_import_trimesh $out/fuzz_replay_folder $out/fuzz_frame_decoders"
echo "built $out/fuzz_param_parser $out/fuzz_model_files"
