#!/usr/bin/env bash
# Fuzzes the engine's open, list, test and extract path with libFuzzer (clang, ASan, UBSan) for
# the given number of seconds (default 1800). Never part of the test run. The corpus starts
# from the archives the tests build and grows in fuzz-corpus/; crashes land in fuzz-corpus/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
"$root/scripts/deps.sh"
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

# Seeds: every archive the archive tests leave behind.
"$root/scripts/build.sh"
corpus="$root/fuzz-corpus"
mkdir -p "$corpus/seeds" "$corpus/work" "$corpus/crashes"
VANTREL_SEED_CORPUS="$corpus/seeds" QT_QPA_PLATFORM=offscreen "$root/build/test_archive" >/dev/null
echo "seeds: $(ls "$corpus/seeds" | wc -l) archives"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TESTS=OFF \
  -DVANTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzz_archive
cd "$corpus"
ASAN_OPTIONS=detect_leaks=1 "$root/build-fuzz/fuzz_archive" -max_total_time="$seconds" \
  -artifact_prefix="$corpus/crashes/" -print_final_stats=1 -rss_limit_mb=4096 \
  "$corpus/work" "$corpus/seeds"
