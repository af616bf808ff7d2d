#!/bin/sh
# Builds the libFuzzer targets with clang, outside the normal build (CI runs the fixtures in
# testdata/, not the fuzzers), and prepares a seed corpus for each:
#   fuzz_import_trimesh   the mesh import; seeds: the fixtures in testdata/geometry-files
#   fuzz_replay_folder    a replay folder written from the input, opened and read frame by frame
#   fuzz_frame_decoders   the depth and colour frame decoders and the pose list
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
for src in $(sources geometry/foundation) $(sources platform/scanner_sim); do
  o=$(object "$src")
  if [ ! -f "$o" ] || [ "$src" -nt "$o" ]; then echo "$src $o"; fi
done | xargs -r -P 3 -n 2 sh -c "clang++ $flags -fsanitize=fuzzer-no-link $inc -c \"\$0\" -o \"\$1\""
found=$(for src in $(sources geometry/foundation); do object "$src"; done)
sim=$(for src in $(sources platform/scanner_sim); do object "$src"; done)
cv="-lopencv_imgcodecs -lopencv_imgproc -lopencv_core"
clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_import_trimesh.cpp" $found -lpthread \
  -o "$out/fuzz_import_trimesh"
for t in replay_folder frame_decoders; do
  clang++ $flags -fsanitize=fuzzer $inc "$root/fuzz/fuzz_$t.cpp" $sim $found $cv -lpthread -o "$out/fuzz_$t"
  mkdir -p "$out/corpus_$t"
  FUZZ_WRITE_SEEDS="$out/corpus_$t" "$out/fuzz_$t"
done
# Mesh seeds: the fixture files, each prefixed with the byte that selects its extension.
for f in "$root"/testdata/geometry-files/*.*; do
  case "$f" in
    *.stl) p=0 ;; *.obj) p=1 ;; *.off) p=2 ;; *.ply) p=3 ;; *.gpt) p=4 ;; *.gmesh) p=5 ;;
    *) continue ;;
  esac
  { printf "\\$(printf '%03o' $p)"; cat "$f"; } > "$out/corpus/$(basename "$f")"
done
echo "built $out/fuzz_import_trimesh $out/fuzz_replay_folder $out/fuzz_frame_decoders"
