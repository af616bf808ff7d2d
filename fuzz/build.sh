#!/bin/sh
# Builds the fuzzers with clang, outside the normal build (CI runs the fixtures, not the
# fuzzers), and prepares their seed corpora.
#   sh fuzz/build.sh   -> build-fuzz/fuzz_import_trimesh, build-fuzz/corpus/ (mesh fixtures)
#                         build-fuzz/fuzz_param_parser, build-fuzz/corpus-param/
#   build-fuzz/fuzz_import_trimesh build-fuzz/corpus -runs=1000000 -rss_limit_mb=512 -timeout=5
#   build-fuzz/fuzz_param_parser build-fuzz/corpus-param -runs=1000000 -rss_limit_mb=512 -timeout=5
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

# The parameter reader: texts in memory (first byte even) and scrambled files (odd).
mkdir -p "$out/corpus-param"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" \
  "$root"/scan/utils/ParamParser.cpp "$root"/scan/utils/Encrypt.cpp "$root"/scan/utils/Utils.cpp \
  "$root"/scan/utils/FileUtils.cpp "$root"/scan/utils/ConsoleLine.cpp \
  "$root/fuzz/fuzz_param_parser.cpp" -lpthread -o "$out/fuzz_param_parser"
# Seeds: small parameter texts, plain and scrambled with the fuzzer's test key.
printf '\000// slam\n\tclipPlaneDistance 3\t\t// mm\nicp_iter 20\n[main]\n-- section\nratio 0.5\r\n' \
  > "$out/corpus-param/plain"
printf '\000a 1\nA 2\nkey\nx/y -1\n  flag true' > "$out/corpus-param/layers"
python3 - "$out/corpus-param/scrambled" <<'PY'
import sys
key = b"fuzz-key"
text = b"\tvoxel 0.4 // c\r\nmaxFragment 120\r\n\x00tail 1\n"
body = bytes(b ^ key[i % len(key)] for i, b in enumerate(text))
open(sys.argv[1], "wb").write(b"\x01" + body)
PY
echo "built $out/fuzz_param_parser"
