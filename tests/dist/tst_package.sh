#!/usr/bin/env bash
# Builds the .deb packages with CPack and checks them: tilvara and
# tilvara-help together hold the same files as an install into /usr, the web
# engine comes with tilvara-help alone, each has a dependency for every shared
# library that its programs link, its copyright and changelog, and the manual
# pages are there; lintian finds neither error nor warning.
#   tst_package.sh <cmake> <cpack> <build dir> <the till's folder under the prefix>
set -uo pipefail
cmake=$1 cpack=$2 build=$3 tilldir=$4

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Built under the strictest umask: lintian below then finds any folder or
# file that takes its mode from it.
if ! (umask 077 && cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
(cd "$work/out" && ls ./*.deb)
for package in tilvara tilvara-help; do
    debs=("$work"/out/${package}_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$work/out"; echo "FAIL: not exactly one ${package}_*.deb"; exit 1; }
    declare "deb_${package//-/_}=${debs[0]}"
done
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] || fail "more packages than tilvara and tilvara-help"

field() { dpkg-deb -f "$1" "$2"; }
# The package names of a relation field, alternatives included, one a line.
names() { tr ',|' '\n\n' <<<"$(field "$1" "$2")" | sed 's/^ *//; s/[ (].*//' | sed '/^$/d'; }
version=$(field "$deb_tilvara" Version)

for deb in "$deb_tilvara" "$deb_tilvara_help"; do
    package=$(field "$deb" Package)
    for name in Maintainer Section Description Version Architecture Depends; do
        [ -n "$(field "$deb" "$name")" ] || fail "$package: no $name field"
    done
    [ "$(field "$deb" Version)" = "$version" ] || fail "$package: version differs from tilvara's"
    echo "$package Depends: $(field "$deb" Depends)"
    echo "$package Recommends: $(field "$deb" Recommends)"
done
[ "$(field "$deb_tilvara" Package)" = tilvara ] || fail "Package is '$(field "$deb_tilvara" Package)'"
[ "$(field "$deb_tilvara_help" Package)" = tilvara-help ] || fail "Package is '$(field "$deb_tilvara_help" Package)'"

# Debian's fallback for Verdana is a dependency; the help package, a CJK font
# for the Chinese page and what tilvara-headless runs on are recommendations.
grep -qxF fonts-dejavu-core <<<"$(names "$deb_tilvara" Depends)" || fail "tilvara: Depends lacks fonts-dejavu-core"
grep -qF "tilvara-help (= $version)" <<<"$(field "$deb_tilvara" Recommends)" || fail "tilvara does not recommend tilvara-help of its version"
recommends=$(names "$deb_tilvara" Recommends)
grep -qE '^fonts-(noto-cjk|wqy-microhei|arphic-uming)$' <<<"$recommends" || fail "tilvara recommends no CJK font"
for needed in xvfb xauth x11vnc tigervnc-tools netcat-openbsd; do
    grep -qxF "$needed" <<<"$recommends" || fail "tilvara does not recommend $needed"
done
grep -qF "tilvara (= $version)" <<<"$(field "$deb_tilvara_help" Depends)" || fail "tilvara-help does not depend on tilvara of its version"
grep -q '^libqt5webkit5$' <<<"$(names "$deb_tilvara_help" Depends)" || fail "tilvara-help does not depend on the web engine"
grep -q webkit <<<"$(names "$deb_tilvara" Depends)" && fail "tilvara depends on the web engine"

dpkg-deb -x "$deb_tilvara" "$work/main"
dpkg-deb -x "$deb_tilvara_help" "$work/help"
dpkg-deb -x "$deb_tilvara" "$work/root"
dpkg-deb -x "$deb_tilvara_help" "$work/root"
[ "$(readlink "$work/main/usr/bin/tilvara")" = "../$tilldir/tilvara" ] || fail "usr/bin/tilvara is not the link to ../$tilldir/tilvara"
[ -x "$work/main/usr/bin/tilvara-headless" ] || fail "tilvara has no usr/bin/tilvara-headless"
[ -f "$work/main/usr/$tilldir/help/enu/tilvara.html" ] || fail "the help pages are not in tilvara"
jq -e '."$schema"' "$work/main/usr/share/tilvara/events.schema.json" >/dev/null 2>&1 \
    || fail "the sale events' schema is not in tilvara"
[ "$(cd "$work/help" && find . ! -type d -path './usr/lib/*')" = "./usr/$tilldir/libtilvara_helpview.so" ] \
    || fail "tilvara-help holds more or less than the web view module in usr/lib"
[ -z "$(cd "$work/main" && find . -name '*helpview*')" ] || fail "tilvara holds the web view module"

# The packages hold exactly what an install into /usr holds, with no file in both.
if DESTDIR="$work/install" "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    diff <(cd "$work/root" && find . ! -type d | sort) <(cd "$work/install" && find . ! -type d | sort) \
        || fail "the packages' files differ from an install into /usr"
else
    cat "$work/install.log"; fail "cmake --install"
fi
shared=$(comm -12 <(cd "$work/main" && find . ! -type d | sort) <(cd "$work/help" && find . ! -type d | sort))
[ -z "$shared" ] || fail "files in both packages: $shared"

# A gzip member as Debian wants it: best compression (XFL 2), and neither a
# file name (FNAME, flag 8) nor a time stamp (MTIME 0) that would change the bytes.
gzip_n9() {
    gzip -t "$1" 2>/dev/null || return 1
    [ "$(od -An -tu1 -j3 -N1 "$1" | tr -d ' ')" = 0 ] && [ "$(od -An -tu4 -j4 -N4 "$1" | tr -d ' ')" = 0 ] \
        && [ "$(od -An -tu1 -j8 -N1 "$1" | tr -d ' ')" = 2 ]
}
for package in tilvara tilvara-help; do
    dir=$work/${package#tilvara-}; [ "$package" = tilvara ] && dir=$work/main
    doc=$dir/usr/share/doc/$package
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null \
        || fail "$package: no machine-readable copyright file"
    grep -qx 'License: Expat' "$doc/copyright" 2>/dev/null || fail "$package: the copyright file names no Expat (MIT) licence"
    grep -qF 'Permission is hereby granted, free of charge' "$doc/copyright" 2>/dev/null || fail "$package: the copyright file lacks the licence text"
    # A version with a Debian revision makes a non-native package.
    [ ! -e "$doc/changelog.gz" ] || fail "$package: a native package's changelog.gz"
    gzip_n9 "$doc/changelog.Debian.gz" || fail "$package: changelog.Debian.gz is missing or not made with gzip -9n"
    head -n1 <(zcat "$doc/changelog.Debian.gz" 2>/dev/null) | grep -qF "tilvara ($version) " \
        || fail "$package: the changelog does not start with version $version"
done

# One version everywhere, each read from what was built: the package's
# version has the release as its Debian revision, and the packaged till's
# --version and both manual pages' headers say the same.
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$ ]] || fail "the package's version '$version' is not upstream-release"
for deb in "$deb_tilvara" "$deb_tilvara_help"; do
    name=$(basename "$deb")
    [ "$name" = "$(field "$deb" Package)_${version}_$(field "$deb" Architecture).deb" ] || fail "$name is not named after its version $version"
done
said=$(LD_LIBRARY_PATH="$work/root/usr/$tilldir" QT_QPA_PLATFORM=offscreen "$work/main/usr/$tilldir/tilvara" --version 2>&1)
[ "$said" = "tilvara $version" ] || fail "the packaged till's --version says '$said', the package $version"
for page in tilvara tilvara-headless; do
    header=$(zcat "$work/main/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -m1 '^\.TH ')
    grep -qF "\"tilvara $version\"" <<<"$header" || fail "$page.1 says '$header', the package $version"
done
for page in tilvara tilvara-headless; do
    man=$work/main/usr/share/man/man1/$page.1.gz
    gzip_n9 "$man" || { fail "no man1/$page.1.gz made with gzip -9n"; continue; }
    zcat "$man" | grep -m1 '^\.TH ' | sed 's/\\-/-/g' | grep -q "^\.TH ${page^^} 1 " || fail "$page.1: no .TH header"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS; do
        zcat "$man" | grep -qx "\.SH $section" || fail "$page.1: no $section section"
    done
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page.1: $warnings"
    fi
done

# Every library that a packaged program or module links directly comes from a
# package named in its own package's Depends (tilvara-help's through tilvara
# too), so the lists really are the ones that dpkg-shlibdeps made.
checked=0
for deb in "$deb_tilvara" "$deb_tilvara_help"; do
    package=$(field "$deb" Package)
    allowed=$( { names "$deb" Depends; names "$deb_tilvara" Depends; } | sort -u)
    dir=$work/main; [ "$package" = tilvara-help ] && dir=$work/help
    while IFS= read -r -d '' elf; do
        head -c 4 "$elf" | grep -q $'^\x7fELF' || continue
        while read -r path; do
            owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
            [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
            if [ -z "$owner" ]; then
                fail "${elf#$dir}: $path belongs to no Debian package"
            elif ! grep -qxF "$owner" <<<"$allowed"; then
                fail "${elf#$dir}: links $path from $owner, which $package's Depends does not name"
            fi
            checked=$((checked + 1))
        done < <(needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
                 LD_LIBRARY_PATH="$work/root/usr/$tilldir" ldd "$elf" \
                     | awk -v needed="$needed" 'BEGIN { split(needed, n, " "); for (i in n) want[n[i]] = 1 }
                                               $2 == "=>" && ($1 in want) { print $3 }')
    done < <(find "$dir/usr/$tilldir" -type f -print0)
done
[ $checked -gt 0 ] || fail "found no linked library to check"
echo "checked $checked linked libraries against Depends"

# Debian's own checks find neither an error nor a warning in either package
# (nor fail to run).
if command -v lintian >/dev/null; then
    for deb in "$deb_tilvara" "$deb_tilvara_help"; do
        tags=$(lintian --fail-on error,warning "$deb" 2>&1)
        status=$?
        tags=$(grep -v '^running with root privileges' <<<"$tags")
        if [ $status -ne 0 ] || grep -qE '^[EW]: ' <<<"$tags"; then
            fail "lintian $(basename "$deb") (status $status): $tags"
        else
            echo "lintian $(basename "$deb"): ${tags:-clean}"
        fi
    done
else
    fail "no lintian (package lintian)"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "packages are complete"
