#!/usr/bin/env bash
# Compiler launcher of the precompiled headers' own targets under clang (cmake/SorvikPch.cmake).
# Runs the compile; when it built a precompiled header, writes "<header>.sum" beside it, which
# ccache hashes in the header's place (pch_external_checksum). Clang's header holds the absolute
# paths of the clone it was built in: hashed itself, it would make every file that uses it miss the
# cache in another clone. The sum stands for what the header is made of: the compiler, the command
# with the clone's folder taken out, and the name and content of every file it read.
#   pch_checksum.sh SOURCE_DIR COMPILER LAUNCHER... COMPILER ARG...
set -euo pipefail
base=$1 compiler=$2
shift 2
status=0
"$@" || status=$?

out="" depfile="" emits=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o) out=${args[i + 1]} ;;
    -MF) depfile=${args[i + 1]} ;;
    -emit-pch) emits=1 ;;
  esac
done
[ "$emits" = 1 ] && [ -n "$out" ] || exit "$status"
rm -f "$out.sum"
[ "$status" -eq 0 ] && [ -f "$depfile" ] || exit "$status"
{
  "$compiler" --version
  printf '%s\n' "${args[@]}" | sed "s|$base|.|g"
  # The depfile: "target: file file \" lines; the files follow the first colon.
  sed -e '1s/^[^:]*://' -e 's/\\$//' "$depfile" | tr -s ' ' '\n' | sed '/^$/d' |
    while read -r file; do
      printf '%s %s\n' "${file/#$base/.}" "$(sha256sum < "$file")"
    done
} | sha256sum > "$out.sum.tmp"
mv "$out.sum.tmp" "$out.sum"
