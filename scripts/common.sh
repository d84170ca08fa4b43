# Shared by run.sh and test.sh: installs whatever Debian packages are missing
# and configures and builds the project in ./build.

# Packages needed to build and test the till. dpkg-dev and file build the .deb
# (CPack reads its dependencies with them); desktop-file-utils checks its
# desktop entry.
TILVARA_BUILD_PACKAGES="cmake make g++ qtbase5-dev libqt5serialport5-dev libqt5webkit5-dev qttools5-dev-tools fonts-dejavu-core dpkg-dev file desktop-file-utils"
# And to run the tests: socat makes the pseudo-terminal pair of the serial test.
TILVARA_TEST_PACKAGES="socat"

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
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing missing packages: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# Configures and builds with a configure preset of CMakePresets.json (default:
# "default", into build/).
build_tilvara() {
    local preset="${1:-default}"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$(nproc)"
}

# Starts Xvfb on the first free display number, with the given screen size
# (WIDTHxHEIGHTxDEPTH) and log file, taking no TCP connections. Sets
# virtual_display (":N") and virtual_display_pid; the caller stops it.
start_virtual_display() {
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 "$1" -nolisten tcp >"$2" 2>&1 &
    virtual_display_pid=$!
    virtual_display=":$n"
    local _
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && return 0; sleep 0.1; done
    echo "Xvfb did not start on $virtual_display; see $2" >&2
    return 1
}
