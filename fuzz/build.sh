#!/bin/sh
# Builds the libFuzzer targets with clang in a CMake tree of their own, build-fuzz/ (every
# library they link instrumented for coverage, with AddressSanitizer and
# UndefinedBehaviorSanitizer), and writes each target's seed corpus. The normal build compiles
# the same targets with fuzz/ReplayMain.cpp and replays their seeds as tests (ctest -L fuzz), so
# CI keeps every target building. The targets (fuzz/CMakeLists.txt lists what each links):
#   fuzz_import_trimesh     the mesh import of the geometry kit
#   fuzz_replay_folder      a replay folder written from the input, opened and read frame by frame
#   fuzz_frame_decoders     the simulated scanner's depth and colour frame decoders, the pose list
#   fuzz_param_parser       the SLAM parameter reader, plain texts and scrambled files
#   fuzz_model_files        the scan layer's PLY, OBJ and MTL readers
#   fuzz_project_file       the project file (.tzprj): load, save, load again
#   fuzz_tz_sim_profile     the simulated scanner's device profiles
#   fuzz_calibration_files  the stereo calibration file (yml, xml, json)
#   fuzz_config_xml         the settings file config.xml
#   fuzz_small_files        depth text and raw, matrix, pixel pairs, M3DM, text points, .inf,
#                           calibration records
#   fuzz_unfold             the unfolding: a small mesh file through IsometricMap, Map2Disc and
#                           GenerateUVAtlas
#   sh fuzz/build.sh                -> build-fuzz/fuzz/<target>, build-fuzz/corpus_<target>/
#   bash fuzz/run-all.sh [SECONDS]  builds, runs every target (3 at a time) and prints a table
#   build-fuzz/fuzz/fuzz_model_files build-fuzz/corpus_model_files -rss_limit_mb=2048 -timeout=10
#     (with the flags of fuzz/<target>.options where there is one, as run-all.sh adds them)
# FUZZ_JOBS sets the build's parallel jobs (default 3).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
# -gline-tables-only: the findings' stacks name their lines at little compile cost.
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-gline-tables-only -DORVANE_SANITIZE=ON -DORVANE_LIBFUZZER=ON \
  -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" --parallel "${FUZZ_JOBS:-3}" --target fuzz_targets
for exe in "$out"/fuzz/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] || continue
  t=$(basename "$exe")
  mkdir -p "$out/corpus_${t#fuzz_}"
  FUZZ_WRITE_SEEDS="$out/corpus_${t#fuzz_}" "$exe"
  echo "built $exe, seeds in $out/corpus_${t#fuzz_}"
done
