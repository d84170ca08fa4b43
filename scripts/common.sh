# Shared by run.sh and test.sh: installs whatever Debian packages are missing
# and configures and builds the project in ./build.

# Packages needed to build and test the till. dpkg-dev and file build the .deb
# (CPack reads its dependencies with them); desktop-file-utils checks its
# desktop entry; xvfb and xauth give the tests a virtual display of any
# density, and with x11vnc, tigervnc-tools and netcat-openbsd (whose nc also
# hears the till say it is ready) the headless command runs.
# libmosquitto-dev (found with pkg-config) is the client of --mqtt;
# libsystemd-dev gives the till a service manager's readiness protocol;
# libqt5websockets5-dev serves the pages of --web.
TILVARA_BUILD_PACKAGES="cmake make g++ pkg-config qtbase5-dev libqt5serialport5-dev libqt5webkit5-dev libqt5websockets5-dev qttools5-dev-tools libmosquitto-dev libsystemd-dev libxcb1-dev fonts-dejavu-core dpkg-dev file desktop-file-utils xvfb xauth x11vnc tigervnc-tools netcat-openbsd"
# And to run the tests: socat makes the pseudo-terminal pair of the serial
# test; the broker tests start Debian's mosquitto (whose mosquitto_passwd
# makes their password file) and make their TLS certificates with openssl;
# systemd's systemd-analyze checks the user unit of the headless till, with
# man (man-db) to open the manual pages the unit names; the README's blocks, run as a test, read the log with jq, and the test waits
# for their ports with ss (iproute2); mosquitto-clients' mosquitto_sub is
# the subscriber of the README's recipe. The web pages
# are tested in Debian's chromium, headless, driven by playwright-core from
# the npm registry with the machine's Node.js and its npm, which also runs
# Node-RED, from the npm registry too, for the recipe's flow file. lintian
# checks the packages. The video overlay's recipe runs its receiver of examples/ on
# python3 and draws with ffmpeg's drawtext. The sale events are checked
# against their schema by python3-jsonschema.
TILVARA_TEST_PACKAGES="socat mosquitto mosquitto-clients openssl systemd man-db jq iproute2 chromium nodejs lintian python3 ffmpeg python3-jsonschema"
# The log collectors that tests run as real receivers. Debian ships each as
# the system's log daemon (each provides and conflicts with
# system-log-daemon), so installing one would remove the machine's own:
# they are only unpacked (fetch_unpacked), and a test runs one as its own
# user with a configuration, pid file and sockets of its own.
TILVARA_UNPACKED_PACKAGES="syslog-ng-core rsyslog"

# Installs the named packages that are not installed yet, with sudo unless root.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "$(basename "$0"): these Debian packages are missing: ${missing[*]}; run this as root, or install sudo (apt-get install sudo, as root) and try again" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing missing packages: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# Where fetch_unpacked puts the packages, one folder each; the tests look
# there too (tests/shared/LogCollector.cpp).
unpacked_folder() {
    echo "${TILVARA_UNPACKED:-${XDG_CACHE_HOME:-$HOME/.cache}/tilvara/unpacked}"
}

# Downloads each named Debian package (apt-get download, which needs no
# root) and unpacks it into unpacked_folder/PACKAGE, unless the version
# there is the one apt offers; installs the packages it depends on, its
# libraries, which conflict with nothing. Each is put in place whole, by a
# rename, so a test never finds half of one.
#   fetch_unpacked <package>...
fetch_unpacked() {
    local folder pkg version scratch deb depends
    folder=$(unpacked_folder)
    mkdir -p "$folder" || return 1
    for pkg in "$@"; do
        version=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | sed -n 's/^Version: //p')
        if [ -z "$version" ]; then
            echo "$(basename "$0"): apt knows no package $pkg; run apt-get update (as root) and try again" >&2
            return 1
        fi
        [ "$(cat "$folder/$pkg/.version" 2>/dev/null)" = "$version" ] && continue
        echo "Unpacking $pkg $version into $folder/$pkg"
        scratch=$(mktemp -d "$folder/.$pkg.XXXXXX") || return 1
        if ! (cd "$scratch" && apt-get download -q "$pkg=$version" >download.log 2>&1); then
            cat "$scratch/download.log" >&2
            rm -rf "$scratch"
            return 1
        fi
        deb=$(echo "$scratch"/*.deb)
        # Its first choice of each dependency, without the versions.
        depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g')
        # shellcheck disable=SC2086
        if ! ensure_packages $depends || ! dpkg-deb -x "$deb" "$scratch/root"; then
            rm -rf "$scratch"
            return 1
        fi
        echo "$version" >"$scratch/root/.version"
        rm -rf "$folder/$pkg.old"
        [ ! -e "$folder/$pkg" ] || mv "$folder/$pkg" "$folder/$pkg.old"
        mv "$scratch/root" "$folder/$pkg"
        rm -rf "$scratch" "$folder/$pkg.old"
    done
}

# A test folder's npm packages, as its lock file names them (tests/web's
# browser driver, tests/examples/nodered's Node-RED), fetched into npm's
# cache while the machine's network is at hand: the tests install them from
# there, in a network of their own. Debian's nodejs comes without npm; a
# Node.js from elsewhere may bring its own.
#   fill_npm_cache <folder with package.json and package-lock.json>
fill_npm_cache() {
    command -v npm >/dev/null || ensure_packages npm
    local scratch
    scratch=$(mktemp -d)
    cp "$1/package.json" "$1/package-lock.json" "$scratch"
    (cd "$scratch" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error) >/dev/null
    local status=$?
    rm -rf "$scratch"
    return $status
}

# Configures and builds with a configure preset of CMakePresets.json (default:
# "default", into build/).
build_tilvara() {
    local preset="${1:-default}"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$(nproc)"
}

# Runs a command on a private virtual display of the given screen
# (WIDTHxHEIGHTxDEPTH) that takes no TCP connections; the display goes when
# the command ends. xvfb-run picks a free display number; its authority file
# and log go into the given private folder, which the caller removes, so that
# even Ctrl+C (which ends the display too) leaves nothing behind.
#   run_on_virtual_display <screen> <folder> <command>...
run_on_virtual_display() {
    local screen=$1 folder=$2
    shift 2
    xvfb-run -a -f "$folder/Xauthority" -e "$folder/xvfb.log" -s "-nolisten tcp -screen 0 $screen" "$@"
}

# Runs a command in a network of its own, with loopback alone and up, where
# the system allows it: as root with a network namespace, as a user in a user
# namespace as well (mapped back to the user's own ids inside, so that what
# the command runs sees who runs it). Then no other program of this machine
# holds a port it needs, and it holds none of theirs. Where the system refuses
# (a container, user namespaces turned off), it says so in one line on
# standard error and runs the command on this machine's network. In a network
# of its own, the command has TILVARA_OWN_NETWORK=1.
#   run_in_own_network <command>...
run_in_own_network() {
    local private=(unshare -n) back=()
    if [ "$(id -u)" -ne 0 ]; then
        private=(unshare -rn)
        back=(unshare -U "--map-user=$(id -u)" "--map-group=$(id -g)" --)
    fi
    local enter='ip link set lo up && exec "$@"' refusal
    if ! refusal=$("${private[@]}" sh -c "$enter" sh "${back[@]}" true 2>&1); then
        echo "$(basename "$0"): no network of its own here (${refusal//$'\n'/; }), so its tests share this machine's ports, and a row that needs port 8081 names the program holding it" >&2
        env -u TILVARA_OWN_NETWORK "$@"
        return
    fi
    TILVARA_OWN_NETWORK=1 "${private[@]}" sh -c "$enter" sh "${back[@]}" "$@"
}
