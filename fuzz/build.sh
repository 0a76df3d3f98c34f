#!/usr/bin/env bash
# Builds the parser fuzzer with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of the CMake build or CI. Usage:
#   fuzz/build.sh [OUT_DIR]            (default: build/fuzz)
#   OUT_DIR/parse_stl_fuzzer -dict=fuzz/stl.dict -max_len=4096 CORPUS_DIR fuzz/corpus
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/fuzz}
CXX=${CXX:-clang++}
mkdir -p "$OUT"
SRC="$ROOT/library/src"
INC="$ROOT/library/include"
"$CXX" -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all -I"$INC" -I"$SRC" \
  "$ROOT/fuzz/parse_stl_fuzzer.cpp" "$SRC/parser.cpp" "$SRC/formula_definition.cpp" "$SRC/core.cpp" \
  "$SRC/unicode_tables.cpp" -o "$OUT/parse_stl_fuzzer"
echo "built $OUT/parse_stl_fuzzer"
