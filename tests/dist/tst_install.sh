#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR with the prefix /usr and checks
# it as a user meets it: the command on PATH, the help pages and modules beside
# the executable, the desktop entry and icons, and that the installed till,
# started by its command name, shows the help page of the locale.
#   tst_install.sh <cmake> <build dir> <source dir> <help probe module> <the till's folder under the prefix>
set -uo pipefail
cmake=$1 build=$2 source=$3 probe=$4 tilldir=$5

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
if ! DESTDIR="$dest" "$cmake" --install "$build" --prefix /usr >"$dest/install.log" 2>&1; then
    cat "$dest/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
root=$dest/usr
appdir=$root/$tilldir

# The command: a relative symlink, so the tree works wherever it is unpacked.
link=$(readlink "$root/bin/tilvara") || fail "bin/tilvara is not a symlink"
[ "$link" = "../$tilldir/tilvara" ] || fail "bin/tilvara points to '$link', not ../$tilldir/tilvara"
[ -x "$appdir/tilvara" ] && [ ! -L "$appdir/tilvara" ] || fail "$tilldir/tilvara is not an executable file"

for lang in enu cht; do
    cmp -s "$source/help/$lang/tilvara.html" "$appdir/help/$lang/tilvara.html" \
        || fail "help/$lang/tilvara.html is missing or differs from the source"
done

# Every program and module in the folder resolves all its libraries, none of
# them from the build tree, and none carries a run path into the build tree.
while IFS= read -r -d '' elf; do
    head -c 4 "$elf" | grep -q $'^\x7fELF' || continue
    libs=$(ldd "$elf" 2>&1)
    if grep -q 'not found' <<<"$libs"; then fail "${elf#$dest}: $(grep 'not found' <<<"$libs" | tr -s ' \t' ' ')"; fi
    if grep -qF "$build" <<<"$libs"; then fail "${elf#$dest} loads a library from the build tree"; fi
    if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then fail "${elf#$dest} has a run path into the build tree"; fi
done < <(find "$appdir" -type f -print0)

# Desktop menu: a valid entry that starts the command, and its icon.
entry=$root/share/applications/tilvara.desktop
if [ -f "$entry" ]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects tilvara.desktop"
    grep -qx 'Exec=tilvara' "$entry" || fail "the desktop entry does not start the tilvara command"
    grep -qx 'Icon=tilvara' "$entry" || fail "the desktop entry does not name the tilvara icon"
else
    fail "no share/applications/tilvara.desktop"
fi
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/tilvara.svg" 2>/dev/null || fail "no scalable icon"
for size in 48 256; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/tilvara.png
    # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
    dims=$(od --endian=big -An -tu4 -j16 -N8 "$png" 2>/dev/null | tr -s ' ')
    [ "$dims" = " $size $size" ] || fail "${size}x${size}/apps/tilvara.png is not a ${size}x${size} PNG"
done

# The command for machines without a display, its manual pages, and what
# Debian wants in the documentation folder of each package.
[ -x "$root/bin/tilvara-headless" ] && [ ! -L "$root/bin/tilvara-headless" ] || fail "bin/tilvara-headless is not an executable file"
bash -n "$root/bin/tilvara-headless" || fail "bin/tilvara-headless is not a valid bash script"
# It runs the installed till: the command beside it.
said=$(env -u TILVARA_TILL bash "$root/bin/tilvara-headless" --version 2>&1)
[ "$said" = "$("$appdir/tilvara" --version 2>&1)" ] || fail "bin/tilvara-headless --version: '$said', not the installed till's"
for page in tilvara tilvara-headless; do
    [ -f "$root/share/man/man1/$page.1.gz" ] || fail "no share/man/man1/$page.1.gz"
done
cmp -s "$root/share/tilvara/events.schema.json" "$source/dist/events.schema.json" \
    || fail "share/tilvara/events.schema.json is missing or not the sale events' schema of the source"
for package in tilvara tilvara-help; do
    for file in copyright changelog.Debian.gz; do
        [ -f "$root/share/doc/$package/$file" ] || fail "no share/doc/$package/$file"
    done
done

# The manual pages of the source show the version that the build gives them
# (bump them with TILVARA_RELEASE).
version=$("$appdir/tilvara" --version 2>/dev/null | sed 's/^tilvara //')
for page in tilvara tilvara-headless; do
    header=$(sed -n '1p' "$source/dist/$page.1")
    grep -qF "\"tilvara $version\"" <<<"$header" || fail "dist/$page.1 says '$header', the build $version"
done

# Every installed file has the install's mode, whatever the checkout's: 0755
# for programs, 0644 for the rest (modules too, as Debian wants them), 0755
# for folders. The checkout here is a copy of the tree with git's tar umask
# modes (0664, 0775) and the unit and manual pages 0600; its install of dist/
# holds every file made from the tree.
modes() {
    local tree=$1
    while IFS= read -r -d '' path; do
        local want=0644 mode
        if [ -d "$path" ]; then
            want=0755
        elif [ -L "$path" ]; then
            continue
        elif [[ $path != *.so ]] && { head -c 4 "$path" | grep -q $'^\x7fELF' || [[ $path == */bin/tilvara-headless ]]; }; then
            want=0755
        fi
        mode=0$(stat -c %a "$path")
        [ "$mode" = "$want" ] || fail "${path#$tree} has mode $mode, not $want"
    done < <(find "$tree" -mindepth 1 -print0)
}
modes "$dest/usr"
# The same under umask 077, where the folders that the install makes would
# be 0700 (usr/ too, which is checked here).
mkdir "$dest/umask077"
if (umask 077 && DESTDIR="$dest/umask077" "$cmake" --install "$build" --prefix /usr >"$dest/umask077.log" 2>&1); then
    modes "$dest/umask077"
else
    cat "$dest/umask077.log"; fail "cmake --install under umask 077"
fi
checkout=$dest/checkout
mkdir "$checkout"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$checkout" -xf -
chmod -R u+rwX,g+rwX,o+rX "$checkout"
chmod 0600 "$checkout/dist/tilvara-headless.service" "$checkout/dist/tilvara.1" "$checkout/dist/tilvara-headless.1"
if ("$cmake" -S "$checkout" -B "$checkout/build" -DCMAKE_BUILD_TYPE=Release >"$dest/checkout.log" 2>&1 \
        && "$cmake" --build "$checkout/build" --target tilvara_docs >>"$dest/checkout.log" 2>&1 \
        && DESTDIR="$dest/from-checkout" "$cmake" -DCMAKE_INSTALL_PREFIX=/usr -P "$checkout/build/dist/cmake_install.cmake" \
            >>"$dest/checkout.log" 2>&1); then
    [ -f "$dest/from-checkout/usr/lib/systemd/user/tilvara-headless.service" ] || fail "the checkout's install has no unit"
    modes "$dest/from-checkout/usr"
else
    cat "$dest/checkout.log"; fail "configuring and installing the checkout's dist/"
fi

# The installed till itself, started by name from PATH: the probe clicks its
# help button and reports the window, the loaded page, the kind of view and
# the buttons' font. Last, without the web view module (tilvara without
# tilvara-help), the same page must show in the rich-text browser.
# In a sanitizer build the sanitizer's run-time must come first in the list.
preload=$probe
asan=$(ldd "$appdir/tilvara" | awk '$1 ~ /^libasan\.so/ { print $3 }')
[ -z "$asan" ] || preload="$asan $probe"
for locale in C.UTF-8:enu:web en_US.UTF-8:enu:web de_DE.UTF-8:enu:web zh_TW.UTF-8:cht:web \
              C.UTF-8:enu:text zh_TW.UTF-8:cht:text; do
    IFS=: read -r lc lang view <<<"$locale"
    if [ "$view" = text ]; then
        rm -f "$appdir"/*tilvara_helpview*
    fi
    expected=$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$source/help/$lang/tilvara.html")
    out=$(cd "$dest" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$root/bin:/usr/bin:/bin" \
            LD_PRELOAD="$preload" QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= LC_ALL="$lc" LANG="$lc" \
            timeout 60 tilvara 2>"$dest/stderr")
    rc=$?
    if [ $rc -ne 0 ]; then
        fail "LC_ALL=$lc: the installed till exited with $rc: $out $(cat "$dest/stderr")"
        continue
    fi
    grep -qx 'window: Help' <<<"$out" || fail "LC_ALL=$lc: no help window titled Help: $out"
    grep -qxF "page: $expected" <<<"$out" || fail "LC_ALL=$lc: the help window does not show help/$lang/tilvara.html ('$expected'): $out"
    grep -qx "view: $view" <<<"$out" || fail "LC_ALL=$lc: the help page is not in the $view view: $out"
    # Verdana is rarely installed: the fallback must be a scalable outline
    # font, never a bitmap one.
    grep -qE '^font: .+\|1$' <<<"$out" || fail "LC_ALL=$lc: the buttons' font is not smoothly scalable: $out"
    echo "LC_ALL=$lc, $view view: $(tr '\n' ' ' <<<"$out")"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed tree is complete"
