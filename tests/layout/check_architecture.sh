#!/usr/bin/env bash
# Checks the project's documents against the tree they describe:
# docs/ARCHITECTURE.md, docs/DEVELOPING.md, README.md and the README.md of
# every top folder.
#
# Usage: check_architecture.sh SOURCE_DIR (KOVA_ARCHITECTURE_DOC names one
# other document to check in their place)
#
# It reads the code spans (text in backticks) of each document, outside
# fenced blocks, and fails (exit 1, one line per fault) when
#   - a file name (`Name.cpp`, `Name.h`, `CMakeLists.txt` ...) is in no folder
#     of the tree, or a path (`vantor/kod/KOD_PoolUpdate.cpp`, `rilk/kk/`)
#     does not exist below SOURCE_DIR;
#   - a qualified name (`Class::Function`) is not found in the sources: either
#     the text itself, or a file that declares the class (or struct or
#     namespace) and holds the name followed by "(" or "=" (methods written
#     inside their class, templates);
#   - a note named after its file (`File.cpp` note 5) is not one of the
#     numbered notes ("// 5. ...") of that file;
#   - a function that directly follows a file name (`File.cpp` `Class::Function`,
#     or `File.cpp` `function()` for a free function) is not defined in that
#     file: `Class::Function(` (or through `using Alias = Class;`), or the
#     class declared there with `Function(` in it; `function(` for a free
#     function. A file that only calls the function does not count.
# A path is taken from the top of the tree or from the document's folder;
# paths below build/, and files or folders that the build's files or the
# commands name (they make them), need not be in the tree.
# The sources are the .cpp and .h files of framework link libs vantor rilk
# tools programs tests bench. Exit 2: usage.
set -u

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
fi
root=$(cd "$1" && pwd)
if [ -n "${KOVA_ARCHITECTURE_DOC:-}" ]; then
    docs=("$KOVA_ARCHITECTURE_DOC")
else
    docs=("$root/docs/ARCHITECTURE.md" "$root/docs/DEVELOPING.md" "$root/README.md")
    for d in "$root"/*/README.md; do docs+=("$d"); done
fi
for doc in "${docs[@]}"; do
    if [ ! -f "$doc" ]; then
        echo "missing document: ${doc#"$root"/}"
        exit 1
    fi
done

source_dirs=()
for d in framework link libs vantor rilk tools programs tests bench; do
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

# The code spans: "document<TAB>line<TAB>span<TAB>span just before it", the
# last field set only when nothing but white space (across line breaks
# within a paragraph) separates the two.
for doc in "${docs[@]}"; do
awk -v name="${doc#"$root"/}" '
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
            print name "\t" NR "\t" span "\t" before
            prev = span
            gap = ""
            rest = substr(rest, RSTART + RLENGTH)
        }
        tail = gap rest
    }
' "$doc"
done >"$tmp/spans"

file_re='^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*\.(cpp|cc|c|h|hpp|sh|md|txt|cmake|json|xml)$'
code_file_re='\.(cpp|cc|c|h|hpp)$'
dir_re='^[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*/$'
qualified_re='^[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)+$'
call_re='^~?[A-Za-z_][A-Za-z0-9_]*\(\)$'

faults=0
fault() {
    echo "$doc_name:$1: $2"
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
        if [ -f "$root/$1" ]; then
            resolved="$root/$1"$'\n'
        elif [ -f "$root/$doc_dir/$1" ]; then
            resolved="$root/$doc_dir/$1"$'\n'
        fi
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

# True when the file defines the function a span names: for `Class::Name`,
# the file holds "Class::Name(" (defined outside its class) or declares the
# class and holds "Name(" (written inside it); for `name()`, the file holds
# "name(". A file that only calls a member of another file's class does not
# count.
defines() { # path span
    local span=$2
    if [[ "$span" =~ $qualified_re ]]; then
        local name=${span##*::} scope=${span%::*}
        local class=${scope##*::}
        holds_call "$1" "$class::$name" && return 0
        # ... or through an alias of the class ("using P = Class;").
        local alias_re="using[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*=[[:space:]]*$class[[:space:]]*;"
        if [[ "${text_of[$1]}" =~ $alias_re ]] && holds_call "$1" "${BASH_REMATCH[1]}::$name"; then
            return 0
        fi
        # Not "} // namespace" before the next line's "Class::Name(".
        local pattern="(class|struct|union|namespace)[[:space:]]+$class([^A-Za-z0-9_:]|\$)"
        [[ "${text_of[$1]}" =~ $pattern ]] && holds_call "$1" "$name"
    else
        holds_call "$1" "${span%()}"
    fi
}

grep_sources() { # grep options and pattern
    grep -r --include='*.cpp' --include='*.h' "$@" "${source_dirs[@]}"
}

# The files of the build and the commands: a file or folder that is not in
# the tree is one they make when one of them names it; a `name()` that is in
# no source may be a CMake function of theirs. (Not the checks of this
# folder: their wrong documents name what is not there.)
build_files=("$root/cmake" "$root/scripts" "$root/samples")
while IFS= read -r f; do build_files+=("$root/$f"); done < <(grep -E '(CMakeLists\.txt|\.cmake|\.sh)$' "$tmp/files" | grep -v '^tests/layout/')
made_by_build() {
    grep -rqF -- "$1" "${build_files[@]}"
}

# The qualified names of the document that the sources hold as they are
# written, found in one pass.
cut -f3 "$tmp/spans" | grep -E "$qualified_re" | sort -u >"$tmp/qualified"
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

while IFS=$'\t' read -r doc_name line span before; do
    doc_dir=${doc_name%/*}; [ "$doc_dir" != "$doc_name" ] || doc_dir=.
    if [[ "$span" =~ $file_re ]]; then
        [ -n "${seen_file[$doc_name|$span]:-}" ] && continue
        seen_file[$doc_name|$span]=1
        resolve "$span"
        [ -n "$resolved" ] || [[ "$span" == build/* ]] || made_by_build "$span" ||
            fault "$line" "file \`$span\` is not in the tree"
        continue
    fi
    if [[ "$span" =~ $dir_re ]]; then
        [ -d "$root/$span" ] || [ -d "$root/$doc_dir/$span" ] || [[ "$span" == build/* ]] ||
            made_by_build "$span" || fault "$line" "folder \`$span\` is not in the tree"
        continue
    fi
    name=""
    if [[ "$span" =~ $qualified_re ]]; then
        name=${span##*::}
        if [ -z "${seen_function[$doc_name|$span]:-}" ]; then
            seen_function[$doc_name|$span]=1
            qualified_found "$span" || fault "$line" "function \`$span\` is not found in the sources"
        fi
    elif [[ "$span" =~ $call_re ]]; then
        name=${span%()}
        if [ -z "${seen_function[$doc_name|$span]:-}" ]; then
            seen_function[$doc_name|$span]=1
            grep_sources -qE -- "(^|[^A-Za-z0-9_])${name}[[:space:]]*\(" ||
                grep -rqE -- "(^|[^A-Za-z0-9_])${name}[[:space:]]*\(" "${build_files[@]}" ||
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
            if [ -n "$path" ] && defines "$path" "$span"; then
                found=1
                break
            fi
        done <<<"$resolved"
        [ $found -eq 1 ] || fault "$line" "\`$span\` is not in \`$before\`"
    fi
done <"$tmp/spans"

# A note named after its file (`File.cpp` note 5, across a line break too)
# is one of the numbered notes ("// 5. ...") of that file.
for doc in "${docs[@]}"; do
    doc_name=${doc#"$root"/}
    tr '\n' ' ' <"$doc" | grep -oE '`[A-Za-z0-9_]+\.(h|cpp)` +note [0-9]+' | sort -u |
        while read -r file _ number; do
            file=${file//\`/}
            paths=$(grep -E "(^|/)$file\$" "$tmp/files")
            found=0
            for path in $paths; do
                grep -qE "^// +$number\. " "$root/$path" && found=1
            done
            [ $found -eq 1 ] || echo "\`$file\` note $number"
        done >"$tmp/notes"
    while read -r missing; do
        fault "-" "$missing is not among that file's notes"
    done <"$tmp/notes"
done

# The README's layout names the top folders that have a README.md: each of
# its "N top folders of code, each with a README.md" has one, N is their
# count, and the folders it adds ("... has a README.md too") make up the
# rest of those that have one.
if [ -z "${KOVA_ARCHITECTURE_DOC:-}" ]; then
    doc_name=README.md
    layout=$(tr '\n' ' ' <"$root/README.md" | grep -oE '[A-Z][a-z]+ top folders of code, each with a README\.md.*has a README\.md too' || true)
    if [ -z "$layout" ]; then
        fault "-" "the layout's sentence on the top folders with a README.md is missing"
    else
        words=(zero one two three four five six seven eight nine ten eleven twelve)
        count_word=$(tr 'A-Z' 'a-z' <<<"${layout%% *}")
        # The folders of code stand before the last ";", with the folders
        # that one of them uses named in its brackets.
        code=$(sed -E 's/\([^)]*\)//g' <<<"${layout%;*}" | grep -oE '`[a-z]+/`' | tr -d '`/' | sort -u)
        named=$(sed -E 's/\([^)]*\)//g' <<<"$layout" | grep -oE '`[a-z]+/`' | tr -d '`/' | sort -u)
        have=$(for d in "$root"/*/; do [ -f "$d/README.md" ] && basename "$d"; done | sort -u)
        [ "${words[$(wc -w <<<"$code")]}" = "$count_word" ] ||
            fault "-" "the layout says \"${layout%% *} top folders of code\" but names $(wc -w <<<"$code")"
        for d in $(comm -23 <(echo "$have") <(echo "$named")); do
            fault "-" "the top folder $d/ has a README.md that the layout does not name"
        done
        for d in $(comm -13 <(echo "$have") <(echo "$named")); do
            fault "-" "the layout names $d/ as having a README.md, but it has none"
        done
    fi
fi

if [ -z "${KOVA_ARCHITECTURE_DOC:-}" ] && ! grep -q '^## Library cycles that remain' "$root/docs/ARCHITECTURE.md"; then
    doc_name=docs/ARCHITECTURE.md
    fault "-" "the section \"Library cycles that remain\" is missing"
fi

if [ $faults -ne 0 ]; then
    echo "check_architecture: $faults fault(s)"
    exit 1
fi
echo "check_architecture: every file and function the documents name is in the tree"
exit 0
