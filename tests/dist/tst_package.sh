#!/usr/bin/env bash
# Builds the .deb with CPack and checks it: the same files as an install into
# /usr, and a dependency for every shared library that its programs link.
#   tst_package.sh <cmake> <cpack> <build dir>
set -uo pipefail
cmake=$1 cpack=$2 build=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$work"/out/tilvara_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$work/out"; echo "FAIL: not exactly one tilvara_*.deb"; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tilvara ] || fail "Package is '$(field Package)'"
for name in Maintainer Section Description Version Architecture; do
    [ -n "$(field "$name")" ] || fail "no $name field"
done
depends=$(field Depends)
echo "Depends: $depends"
# The package names in Depends, alternatives included, one a line.
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
# Debian's fallback for Verdana.
grep -qxF fonts-dejavu-core <<<"$names" || fail "Depends lacks fonts-dejavu-core"

dpkg-deb -x "$deb" "$work/root"
[ "$(readlink "$work/root/usr/bin/tilvara")" = ../lib/tilvara/tilvara ] || fail "usr/bin/tilvara is not the link to ../lib/tilvara/tilvara"

# The package holds exactly what an install into /usr holds.
if DESTDIR="$work/install" "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    diff <(cd "$work/root" && find . ! -type d | sort) <(cd "$work/install" && find . ! -type d | sort) \
        || fail "the package's files differ from an install into /usr"
else
    cat "$work/install.log"; fail "cmake --install"
fi

# Every library that a packaged program or module links directly comes from a package
# named in Depends, so the list really is the one that dpkg-shlibdeps made.
checked=0
while IFS= read -r -d '' elf; do
    head -c 4 "$elf" | grep -q $'^\x7fELF' || continue
    while read -r path; do
        owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
        [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
        if [ -z "$owner" ]; then
            fail "${elf#$work/root}: $path belongs to no Debian package"
        elif ! grep -qxF "$owner" <<<"$names"; then
            fail "${elf#$work/root}: links $path from $owner, which Depends does not name"
        fi
        checked=$((checked + 1))
    done < <(needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
             ldd "$elf" | awk -v needed="$needed" 'BEGIN { split(needed, n, " "); for (i in n) want[n[i]] = 1 }
                                                  $2 == "=>" && ($1 in want) { print $3 }')
done < <(find "$work/root/usr/lib/tilvara" -type f -print0)
[ $checked -gt 0 ] || fail "found no linked library to check"
echo "checked $checked linked libraries against Depends"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package is complete"
