#!/usr/bin/env bash
# Fuzzes one part of the program with libFuzzer (clang, ASan, UBSan) for the given number of
# seconds (default 1800). Never part of the test run.
#   scripts/fuzz.sh [seconds] [target]
# Targets:
#   fuzz_archive           (the default) the engine's open, list, test and extract path; seeded
#                          with every archive the archive tests build
#   fuzz_sevenzip_headers  the 7z header reader; seeded with small 7z archives made here by 7zz/7z
#   fuzz_dat               the DAT reader, every format, zipped or not; seeded with small DATs
#                          made here
# Each target keeps its own fuzz-corpus/<target>/: seeds/, work/ (the corpus it grows) and
# crashes/ (what it finds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
target=${2:-fuzz_archive}
case "$target" in
  fuzz_archive | fuzz_sevenzip_headers | fuzz_dat) ;;
  *)
    echo "usage: $0 [seconds] [fuzz_archive|fuzz_sevenzip_headers|fuzz_dat]" >&2
    exit 2
    ;;
esac
"$root/scripts/deps.sh"
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi

corpus="$root/fuzz-corpus/$target"
mkdir -p "$corpus/seeds" "$corpus/work" "$corpus/crashes"
seven_zip=$(command -v 7zz || command -v 7z || true)

# 7z archives of a few small files, one per way 7-Zip lays out its header and its blocks.
seed_sevenzip() {
  if [ -z "$seven_zip" ]; then
    echo "no 7zz or 7z: fuzz_sevenzip_headers starts without seeds" >&2
    return
  fi
  local in
  in=$(mktemp -d)
  mkdir -p "$in/dir/empty"
  printf 'hello\n' >"$in/a.txt"
  printf 'hello again, hello again\n%.0s' 1 2 3 >"$in/dir/b.txt"
  : >"$in/empty.txt"
  local -A ways=(
    [packed-header]=""
    [plain-header]="-mhc=off"
    [copy]="-m0=Copy -mhc=off"
    [not-solid]="-ms=off"
    [lzma]="-m0=LZMA -mhc=off"
    [filters]="-m0=Delta:4 -m1=LZMA2"
    [ppmd]="-m0=PPMd -mhc=off"
    [bcj2]="-m0=BCJ2 -m1=LZMA:d16 -m2=LZMA:d16 -m3=LZMA:d16 -mb0:1 -mb0s1:2 -mb0s2:3"
    [encrypted]="-ppw"
    [encrypted-header]="-ppw -mhe=on"
  )
  local way
  for way in "${!ways[@]}"; do
    # shellcheck disable=SC2086 # the switches are words of their own
    (cd "$in" && "$seven_zip" a -bd -y ${ways[$way]} "$corpus/seeds/$way.7z" a.txt dir empty.txt) \
      >/dev/null || echo "7-Zip could not make the $way seed" >&2
  done
  rm -rf "$in"
}

# One DAT of each format the reader knows, as fuzz_dat takes them: a first byte choosing the
# file's name (odd: "input.zip", even: "input.dat"), then the file.
seed_dat() {
  local seeds="$corpus/seeds" tmp
  tmp=$(mktemp -d)
  cat >"$tmp/logiqx" <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
  <header><name>x</name><description>x set</description><version>1</version></header>
  <game name="g"><description>g</description>
    <rom name="a.bin" size="1" crc="00000000" md5="93b885adfe0da089cdf634904fd59f71" sha1="5ba93c9db0cff93f52b521d7420e43f6eda2784f"/>
    <rom name="sub\b.bin" size="0x10" crc="611e83f" status="baddump"/>
    <disk name="d" sha1="5ba93c9db0cff93f52b521d7420e43f6eda2784f" status="nodump"/>
  </game>
  <game name="c" cloneof="g"><rom name="a.bin" size="1" crc="-"/></game>
</datafile>
EOF
  cat >"$tmp/mame" <<'EOF'
<?xml version="1.0"?>
<mame build="0.1">
  <machine name="m"><description>m</description><rom name="m.rom" size="2" crc="12345678" status="verified"/></machine>
</mame>
EOF
  cat >"$tmp/softlist" <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="sl" description="a list">
  <software name="s" cloneof="t"><description>s</description>
    <part name="cart" interface="c">
      <dataarea name="rom" size="0x300">
        <rom name="s.bin" size="0x100" crc="00000000" offset="0"/>
        <rom size="0x100" offset="0x100" loadflag="continue"/>
        <rom size="0x100" offset="0x200" loadflag="reload"/>
        <rom name="t.bin" size="0x80" crc="1" loadflag="load16_byte" offset="0"/>
        <rom size="0x80" loadflag="fill" offset="0x80"/>
      </dataarea>
      <diskarea name="cdrom"><disk name="cd" sha1="5ba93c9db0cff93f52b521d7420e43f6eda2784f"/></diskarea>
    </part>
  </software>
</softwarelist>
EOF
  cat >"$tmp/clrmamepro" <<'EOF'
clrmamepro ( name "x" description "x set" version 1 comment "a (nested) \"word\"" )
game ( name "x" rom ( name a size 1 crc 00000000 ) )
game (
	name "g 2"
	description "g 2"
	cloneof x
	rom ( name "sub\b.bin" size 16 crc 611e83f md5 93b885adfe0da089cdf634904fd59f71 baddump )
	rom ( name c.bin size 2 crc - sha1 5ba93c9db0cff93f52b521d7420e43f6eda2784f flags nodump )
	disk ( name d sha1 5ba93c9db0cff93f52b521d7420e43f6eda2784f )
)
resource ( name bios rom ( name bios.bin size 4 crc deadbeef status verified ) )
machine ( name m rom ( name m.rom size 2 crc 12345678 ) )
EOF
  iconv -f UTF-8 -t UTF-16 "$tmp/logiqx" >"$tmp/utf16" # with its byte order mark
  local f
  for f in logiqx mame softlist clrmamepro utf16; do
    { printf '\000'; cat "$tmp/$f"; } >"$seeds/$f"
  done
  if [ -n "$seven_zip" ]; then
    cp "$tmp/logiqx" "$tmp/x.dat"
    cp "$tmp/clrmamepro" "$tmp/y.dat"
    (cd "$tmp" && "$seven_zip" a -bd -y -tzip zipped.zip x.dat >/dev/null &&
      "$seven_zip" a -bd -y -tzip two.zip x.dat y.dat >/dev/null) &&
      for f in zipped two; do
        { printf '\001'; cat "$tmp/$f.zip"; } >"$seeds/$f-zip"
      done
  else
    echo "no 7zz or 7z: fuzz_dat starts without zipped DATs" >&2
  fi
  rm -rf "$tmp"
}

limits=(-rss_limit_mb=2048)
case "$target" in
  fuzz_archive)
    # Seeds: every archive the archive tests leave behind.
    "$root/scripts/build.sh"
    VANTREL_SEED_CORPUS="$corpus/seeds" QT_QPA_PLATFORM=offscreen "$root/build/test_archive" >/dev/null
    limits=(-rss_limit_mb=4096)
    ;;
  fuzz_sevenzip_headers)
    seed_sevenzip
    # An input of a few KB has no business asking for 64 MB at once: only a count or size the
    # header merely claims would.
    limits+=(-malloc_limit_mb=64)
    ;;
  fuzz_dat)
    seed_dat
    ;;
esac
echo "seeds: $(ls "$corpus/seeds" | wc -l) files"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_TESTS=OFF \
  -DVANTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target "$target"
cd "$corpus"
ASAN_OPTIONS=detect_leaks=1 "$root/build-fuzz/$target" -max_total_time="$seconds" \
  -artifact_prefix="$corpus/crashes/" -print_final_stats=1 "${limits[@]}" \
  "$corpus/work" "$corpus/seeds"
