#!/bin/sh
# Writes the man pages of vantrel and vantrel-cli and the bash completion of vantrel-cli from
# the programs' own help, so that what is installed says what the programs say.
# Usage: make_docs.sh VANTREL VANTREL_CLI OUT_DIR VERSION
set -eu
gui=${1:?}; cli=${2:?}; out=${3:?}; version=${4:?}
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
# The programs may be a sanitizer build: only their help is wanted here, not a leak report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Help text as roff: backslashes doubled, a line starting with . or ' protected.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

commands=$("$cli" --help | awk '/^Commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { on = 0 }')

{
  echo ".TH VANTREL-CLI 1 \"\" \"vantrel $version\" \"User Commands\""
  echo ".SH NAME"
  printf '%s\n' "vantrel-cli \\- run Vantrel's operations on ROM files and archives from the command line"
  echo ".SH SYNOPSIS"
  echo ".B vantrel-cli"
  printf '%s\n' '\fICOMMAND\fR [\fIoptions\fR] \fIFILE\fR...'
  echo ".SH DESCRIPTION"
  echo ".nf"
  "$cli" --help | roff
  echo ".fi"
  for c in $commands; do
    echo ".SH \"$(echo "$c" | tr a-z A-Z)\""
    echo ".nf"
    "$cli" "$c" --help | roff
    echo ".fi"
  done
} >"$out/vantrel-cli.1"

{
  echo ".TH VANTREL 1 \"\" \"vantrel $version\" \"User Commands\""
  echo ".SH NAME"
  printf '%s\n' 'vantrel \- browse, compress, uncompress, test and rename ROM files and their archives'
  echo ".SH SYNOPSIS"
  echo ".B vantrel"
  printf '%s\n' '[\fIFOLDER\fR]'
  echo ".SH DESCRIPTION"
  echo ".nf"
  "$gui" --help | roff
  echo ".fi"
  echo ".SH \"SEE ALSO\""
  echo "vantrel-cli(1)"
} >"$out/vantrel.1"

# Completion: the commands, then each command's flags as its help lists them.
{
  echo "# bash completion for vantrel-cli, made from its help"
  echo "_vantrel_cli() {"
  echo "  local cur=\${COMP_WORDS[COMP_CWORD]} command=\${COMP_WORDS[1]} flags"
  echo "  if [ \"\$COMP_CWORD\" -eq 1 ]; then"
  echo "    COMPREPLY=(\$(compgen -W \"$(echo $commands) --help --version\" -- \"\$cur\"))"
  echo "    return"
  echo "  fi"
  echo "  case \$command in"
  for c in $commands; do
    flags=$("$cli" "$c" --help | grep -oE '^ +(-[a-z0-9], )?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | tr '\n' ' ')
    echo "    $c) flags=\"$flags\" ;;"
  done
  echo "    *) flags= ;;"
  echo "  esac"
  echo "  if [ \"\${cur#-}\" != \"\$cur\" ]; then"
  echo "    COMPREPLY=(\$(compgen -W \"\$flags\" -- \"\$cur\"))"
  echo "  else"
  echo "    COMPREPLY=(\$(compgen -f -- \"\$cur\"))"
  echo "  fi"
  echo "}"
  echo "complete -o filenames -F _vantrel_cli vantrel-cli"
} >"$out/vantrel-cli.bash"
