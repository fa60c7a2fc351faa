#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the test run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target bench_browse bench_archive bench_audit \
    bench_torrentzip bench_list bench_plan bench_dat_folder bench_rebuild bench_recompress \
    bench_collection
cd "$root/build-bench"
# Arguments go to the archive benchmark: [MB of files, 300] [rounds, 3] [--big]
./bench_browse
./bench_archive "$@"
# The audit benchmark with its defaults: 1 GB of loose files, 3 rounds, 5,000 archives.
./bench_audit
# The TorrentZip benchmark with its defaults: 300 MB of files, one archive each, 3 rounds.
./bench_torrentzip
# Looking inside archives: 70,000 entries, 5 rounds.
./bench_list
# The rebuild's plan, in memory: 5,000 to 40,000 games, 7 rounds.
./bench_plan
# A folder of DATs against a collection (its defaults).
./bench_dat_folder
# Rebuilding into TorrentZip on every core, against one worker: 150 games of 5 MB, 3 rounds.
./bench_rebuild
# TorrentZip ReCompress, streamed, against the one-core writer: 4 entries of 40 MB, 3 rounds.
./bench_recompress
# The Collection window's scan: 20,000 games over 40 DATs, 5 rounds.
./bench_collection
