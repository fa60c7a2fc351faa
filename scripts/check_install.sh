#!/bin/sh
# Installs a built tree into a throw-away prefix and checks that the result is a desktop
# program: both binaries, the launcher entry, the icons and the AppStream file are where the
# desktop looks for them and pass their validators, the command line answers --help, and the
# window starts from the installed copy.
# Usage: check_install.sh BUILD_DIR
set -eu

build=${1:?usage: check_install.sh BUILD_DIR}
id=io.github.vantrel.Vantrel

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
prefix=$tmp/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
icons=$prefix/share/icons/hicolor
for f in "$prefix/bin/vantrel" "$prefix/bin/vantrel-cli"; do
  [ -f "$f" ] && [ -x "$f" ] || fail "$f is missing or not executable"
done
for f in "$desktop" "$metainfo" "$icons/scalable/apps/$id.svg" \
  "$icons/48x48/apps/$id.png" "$icons/256x256/apps/$id.png"; do
  [ -s "$f" ] || fail "$f is missing or empty"
done

# The man pages and the completion say what the programs' help says.
man1=$prefix/share/man/man1
completion=$prefix/share/bash-completion/completions/vantrel-cli
for f in "$man1/vantrel.1" "$man1/vantrel-cli.1" "$completion"; do
  [ -s "$f" ] || fail "$f is missing or empty"
done
grep -q '^\.TH VANTREL-CLI 1' "$man1/vantrel-cli.1" || fail "$man1/vantrel-cli.1 is no man page"
for c in compress uncompress test audit rebuild; do
  grep -q "^\.SH \"$(echo $c | tr a-z A-Z)\"" "$man1/vantrel-cli.1" ||
    fail "$man1/vantrel-cli.1 has no section for $c"
done
if command -v man >/dev/null 2>&1; then
  man -l "$man1/vantrel-cli.1" 2>&1 | grep -q -- '--torrentzip' ||
    fail "man cannot show $man1/vantrel-cli.1"
fi
bash -n "$completion" || fail "$completion is no bash script"
# Completing "vantrel-cli test --m" offers --mark-bad, as the command's help lists it.
offered=$(bash -c ". '$completion'; COMP_WORDS=(vantrel-cli test --m); COMP_CWORD=2; _vantrel_cli; echo \"\${COMPREPLY[*]}\"")
[ "$offered" = "--mark-bad" ] || fail "completion offers '$offered' for 'vantrel-cli test --m'"

# A PNG's width and height are the big-endian words at bytes 16 and 20: an icon filed under
# 48x48 must be 48 by 48, or the desktop scales it.
png_size() {
  od -An -j16 -N8 -tu1 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}
for size in 48 256; do
  got=$(png_size "$icons/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

# The launcher must name the installed binary and icon.
grep -qx "Icon=$id" "$desktop" || fail "$desktop does not name the icon $id"
grep -q '^Exec=vantrel\( \|$\)' "$desktop" || fail "$desktop does not start vantrel"
# "Open With" offers Vantrel for the archives it reads, and hands it the file.
for type in application/zip application/vnd.rar application/x-7z-compressed; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "$desktop does not offer to open $type"
done
grep -q '^Exec=vantrel %f$' "$desktop" || fail "$desktop does not hand vantrel the file"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
else
  echo "SKIPPED: desktop-file-validate not installed (package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
else
  echo "SKIPPED: appstreamcli not installed (package appstream)"
fi

# Nothing of the user's: settings and data go to the throw-away folder.
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

"$prefix/bin/vantrel-cli" --help >"$tmp/help.txt" || fail "vantrel-cli --help exited $?"
[ -s "$tmp/help.txt" ] || fail "vantrel-cli --help printed nothing"

# The window has no way to quit by itself: still running when the timeout ends it (124)
# means it started; any other status means it exited or crashed on its own.
status=0
( cd "$tmp" && QT_QPA_PLATFORM=offscreen timeout 5 "$prefix/bin/vantrel" "$tmp" ) \
  >"$tmp/window.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$tmp/window.log" >&2; fail "vantrel exited $status instead of running"; }

echo "installed and started from $prefix"
