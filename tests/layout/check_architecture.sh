#!/usr/bin/env bash
# Checks docs/ARCHITECTURE.md against the tree it describes.
#
# Usage: check_architecture.sh SOURCE_DIR (KOVA_ARCHITECTURE_DOC names another document)
#
# It reads the code spans (text in backticks) of the document, outside fenced
# blocks, and fails (exit 1, one line per fault) when
#   - a file name (`Name.cpp`, `Name.h`, `CMakeLists.txt` ...) is in no folder
#     of the tree, or a path (`vantor/kod/KOD_PoolUpdate.cpp`, `rilk/kk/`)
#     does not exist below SOURCE_DIR;
#   - a qualified name (`Class::Function`) is not found in the sources: either
#     the text itself, or a file that declares the class (or struct or
#     namespace) and holds the name followed by "(" or "=" (methods written
#     inside their class, templates);
#   - a function that directly follows a file name (`File.cpp` `Class::Function`,
#     or `File.cpp` `function()` for a free function) does not appear in that
#     file followed by "(".
# The sources are the .cpp and .h files of framework link libs vantor rilk
# tools programs. Exit 2: usage.
set -u

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
fi
root=$(cd "$1" && pwd)
doc="${KOVA_ARCHITECTURE_DOC:-$root/docs/ARCHITECTURE.md}"
if [ ! -f "$doc" ]; then
    echo "missing document: docs/ARCHITECTURE.md"
    exit 1
fi

source_dirs=()
for d in framework link libs vantor rilk tools programs; do
    [ -d "$root/$d" ] && source_dirs+=("$root/$d")
done
if [ ${#source_dirs[@]} -eq 0 ]; then
    echo "no source folder below $root"
    exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every file of the tree, relative to the root (no .git, no build output).
(cd "$root" && find . \( -name .git -o -path ./build \) -prune -o -type f -print) |
    sed 's|^\./||' >"$tmp/files"

# The code spans: "line<TAB>span<TAB>span just before it", the last field set
# only when nothing but white space (across line breaks within a paragraph)
# separates the two.
awk '
    /^[ \t]*```/ { fence = !fence; prev = ""; next }
    fence { next }
    /^[ \t]*$/ { prev = ""; next }
    {
        rest = $0
        gap = tail " "
        while (match(rest, /`[^`]+`/)) {
            gap = gap substr(rest, 1, RSTART - 1)
            span = substr(rest, RSTART + 1, RLENGTH - 2)
            before = (prev != "" && gap ~ /^[ \t]*$/) ? prev : ""
            print NR "\t" span "\t" before
            prev = span
            gap = ""
            rest = substr(rest, RSTART + RLENGTH)
        }
        tail = gap rest
    }
' "$doc" >"$tmp/spans"

file_re='^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*\.(cpp|cc|c|h|hpp|sh|md|txt|cmake|json|xml)$'
code_file_re='\.(cpp|cc|c|h|hpp)$'
dir_re='^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*/$'
qualified_re='^[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)+$'
call_re='^~?[A-Za-z_][A-Za-z0-9_]*\(\)$'

faults=0
fault() {
    echo "docs/ARCHITECTURE.md:$1: $2"
    faults=$((faults + 1))
}

# The paths of each bare file name, newline-separated.
declare -A paths_of
while IFS= read -r path; do
    base=${path##*/}
    paths_of[$base]+="$root/$path"$'\n'
done <"$tmp/files"

# The files of the tree that a span names (a path, or a bare name in any
# folder), newline-separated, in `resolved`.
resolve() {
    resolved=""
    if [[ "$1" == */* ]]; then
        [ -f "$root/$1" ] && resolved="$root/$1"$'\n'
    else
        resolved=${paths_of[$1]:-}
    fi
}

# True when the file holds `name` followed by "(" (its text is read once).
declare -A text_of
holds_call() { # path name
    if [ -z "${text_of[$1]+set}" ]; then
        local text=""
        IFS= read -rd '' text <"$1"
        text_of[$1]=$text
    fi
    local pattern="(^|[^A-Za-z0-9_])$2[[:space:]]*[(]"
    [[ "${text_of[$1]}" =~ $pattern ]]
}

grep_sources() { # grep options and pattern
    grep -r --include='*.cpp' --include='*.h' "$@" "${source_dirs[@]}"
}

# The qualified names of the document that the sources hold as they are
# written, found in one pass.
cut -f2 "$tmp/spans" | grep -E "$qualified_re" | sort -u >"$tmp/qualified"
declare -A literal
if [ -s "$tmp/qualified" ]; then
    while IFS= read -r found; do
        literal[$found]=1
    done < <(grep_sources -ohwF -f "$tmp/qualified" | sort -u)
fi

# True when `Class::Name` (or Outer::Class::Name) is found in the sources.
qualified_found() {
    local name=${1##*::} scope=${1%::*}
    local class=${scope##*::}
    [ -n "${literal[$1]:-}" ] && return 0
    local decl
    while IFS= read -r decl; do
        grep -qE -- "(^|[^A-Za-z0-9_])${name}[[:space:]]*[(=]" "$decl" && return 0
    done < <(grep_sources -lE -- "(class|struct|namespace|union)[[:space:]]+${class}([^A-Za-z0-9_]|$)")
    return 1
}

declare -A seen_file seen_function

while IFS=$'\t' read -r line span before; do
    if [[ "$span" =~ $file_re ]]; then
        [ -n "${seen_file[$span]:-}" ] && continue
        seen_file[$span]=1
        resolve "$span"
        [ -n "$resolved" ] || fault "$line" "file \`$span\` is not in the tree"
        continue
    fi
    if [[ "$span" =~ $dir_re ]]; then
        [ -d "$root/$span" ] || fault "$line" "folder \`$span\` is not in the tree"
        continue
    fi
    name=""
    if [[ "$span" =~ $qualified_re ]]; then
        name=${span##*::}
        if [ -z "${seen_function[$span]:-}" ]; then
            seen_function[$span]=1
            qualified_found "$span" || fault "$line" "function \`$span\` is not found in the sources"
        fi
    elif [[ "$span" =~ $call_re ]]; then
        name=${span%()}
        if [ -z "${seen_function[$span]:-}" ]; then
            seen_function[$span]=1
            grep_sources -qE -- "(^|[^A-Za-z0-9_])${name}[[:space:]]*\(" ||
                fault "$line" "function \`$span\` is not found in the sources"
        fi
    else
        continue
    fi
    # A function right after a file name must be in that file.
    if [ -n "$before" ] && [[ "$before" =~ $file_re ]] && [[ "$before" =~ $code_file_re ]]; then
        found=0
        resolve "$before"
        while IFS= read -r path; do
            if [ -n "$path" ] && holds_call "$path" "$name"; then
                found=1
                break
            fi
        done <<<"$resolved"
        [ $found -eq 1 ] || fault "$line" "\`$span\` is not in \`$before\`"
    fi
done <"$tmp/spans"

if ! grep -q '^## Library cycles that remain' "$doc"; then
    fault "-" "the section \"Library cycles that remain\" is missing"
fi

if [ $faults -ne 0 ]; then
    echo "check_architecture: $faults fault(s)"
    exit 1
fi
echo "check_architecture: every file and function named is in the tree"
exit 0
