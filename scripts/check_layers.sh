#!/usr/bin/env bash
# Checks that every project include in pkg/, cmd/ and samples/ points down the
# room table in DEVELOPERS.md ("| folder | holds | may include |").
#
# A file belongs to the room whose folder is the longest prefix of its path. An
# include of a file in another room is allowed when that room is named in the
# including room's "may include" column, or is allowed to one of the rooms named
# there (so `errors`, below every room, need not be repeated on each line), and
# sits on an earlier line of the table: never up, never sideways. The column's
# words: a room by the last part of its folder (`net`) or whole (`pkg/flags`),
# "std only" (no room), "everything above" (every earlier line), "the library"
# (every room under pkg/); a trailing "only" is ignored.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the repository)
# Exit status: 0 when every include is allowed, 1 on a violation, 2 when the
# table cannot be read.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table="$root/DEVELOPERS.md"

folders=()     # the rooms' folders, in table order
declare -A line_of=() words_of=()

in_table=0
while IFS= read -r row; do
  if [[ $in_table -eq 0 ]]; then
    [[ "$row" =~ ^\|[[:space:]]*folder[[:space:]]*\|.*\|[[:space:]]*may\ include[[:space:]]*\|$ ]] && in_table=1
    continue
  fi
  [[ "$row" == \|* ]] || break
  [[ "$row" =~ ^\|[-|[:space:]]+$ ]] && continue
  IFS='|' read -r _ first _ may _ <<<"$row"
  [[ "$first" =~ \`([^\`]+)\` ]] || { echo "check_layers: no folder in row: $row" >&2; exit 2; }
  folder=${BASH_REMATCH[1]%/}
  line_of[$folder]=${#folders[@]}
  words_of[$folder]=$may
  folders+=("$folder")
done <"$table"
[[ ${#folders[@]} -gt 0 ]] || { echo "check_layers: no room table in $table" >&2; exit 2; }

# The folder a word of the "may include" column names.
room_named() {
  local word=$1 f
  for f in "${folders[@]}"; do
    if [[ "$f" == "$word" || "${f##*/}" == "$word" ]]; then
      echo "$f"
      return 0
    fi
  done
  return 1
}

# The rooms a room names directly, one per line.
declare -A direct=()
for folder in "${folders[@]}"; do
  names=()
  IFS=',' read -ra words <<<"${words_of[$folder]//\`/}"
  for word in "${words[@]}"; do
    word=$(echo "$word" | sed -E 's/^[[:space:]]+|[[:space:]]+$//g; s/[[:space:]]+only$//')
    case "$word" in
      std) ;;
      "everything above")
        for f in "${folders[@]}"; do
          [[ ${line_of[$f]} -lt ${line_of[$folder]} ]] && names+=("$f")
        done ;;
      "the library")
        for f in "${folders[@]}"; do
          [[ "$f" == pkg/* ]] && names+=("$f")
        done ;;
      *)
        named=$(room_named "$word") || {
          echo "check_layers: row \`$folder\` names no room: '$word'" >&2
          exit 2
        }
        names+=("$named") ;;
    esac
  done
  for f in "${names[@]}"; do
    if [[ ${line_of[$f]} -ge ${line_of[$folder]} ]]; then
      echo "check_layers: row \`$folder\` may include \`$f\`, which is not below it" >&2
      exit 2
    fi
  done
  direct[$folder]="${names[*]}"
done

# Every room a room may include: those it names and what they may include.
declare -A allowed=()
for folder in "${folders[@]}"; do  # table order: the rooms below are done first
  set=" "
  for f in ${direct[$folder]}; do
    set+="$f ${allowed[$f]} "
  done
  allowed[$folder]=$set
done

# Sets `found` to the room of a path inside the repository (longest folder
# prefix), or to nothing.
room_of() {
  local f
  found=""
  for f in "${folders[@]}"; do
    if [[ "$1" == "$f"/* && ${#f} -gt ${#found} ]]; then
      found=$f
    fi
  done
}

failures=0
cd "$root"
while IFS= read -r file; do
  room_of "$file"
  if [[ -z "$found" ]]; then
    echo "$file: in no room of the table in DEVELOPERS.md"
    failures=$((failures + 1))
  fi
done < <(find pkg cmd samples -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

while IFS=: read -r file num target; do
  room_of "$file"
  room=$found
  room_of "$target"
  to=$found
  [[ -z "$room" || -z "$to" || "$to" == "$room" ]] && continue
  if [[ "${allowed[$room]}" != *" $to "* ]]; then
    echo "$file:$num: room \`$room\` includes $target from \`$to\`, which it may not include"
    failures=$((failures + 1))
  fi
done < <(grep -rnE --include='*.h' --include='*.cpp' \
              '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](pkg|cmd|samples)/' pkg cmd samples |
         sed -E 's@^([^:]+):([0-9]+):[^"<]*["<]([^">]+)[">].*@\1:\2:\3@' | sort -t: -k1,1 -k2,2n)

if [[ $failures -gt 0 ]]; then
  echo "check_layers: $failures include(s) point up or sideways the room table in DEVELOPERS.md" >&2
  exit 1
fi
