# Shared by scripts/run and scripts/test: installs what is missing, so that a fresh Debian 12
# machine needs nothing else. Sourced, not run.

PB_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages to build and run the program (the colour-emoji font draws the panel's glyphs), and
# to build its Debian package.
PB_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config ca-certificates
  libsqlite3-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxtst-dev libxext-dev libxi-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libbrotli-dev brotli libcurl4-openssl-dev libdbusmenu-glib-dev
  fonts-noto-color-emoji dpkg-dev file
)
# Packages the tests need beside those: a virtual X display with a window manager and trays
# (XEmbed, and xfce4-panel's for StatusNotifierItem icons), a session bus and GLib's D-Bus for
# Python, input injection, the database shell, a browser engine for the page, a clock shifter,
# a fuzzer, the X-Resource client library that lets a test end one connection of the program,
# and the checkers of the package and its metadata.
PB_TEST_PACKAGES=(
  xvfb xauth x11-xkb-utils xdotool x11-utils openbox trayer imagemagick
  sqlite3 python3 faketime clang-19 libclang-rt-19-dev libxres1
  dbus-daemon python3-gi gir1.2-glib-2.0 gir1.2-gdkpixbuf-2.0 xfce4-panel
  lintian appstream desktop-file-utils xdg-utils
)
PB_TEST_PACKAGES_NO_RECOMMENDS=(chromium)
# The format and lint checks: version 19, since Debian's default 14 rejects C++23.
PB_LINT_PACKAGES=(clang-format-19 clang-tidy-19)

pb_log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

pb_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

pb_missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || printf '%s\n' "$p"
  done
}

pb_install() {
  # usage: pb_install [--no-install-recommends] pkg...
  local flags=()
  if [ "${1:-}" = --no-install-recommends ]; then flags+=("$1"); shift; fi
  local missing
  missing=$(pb_missing_packages "$@")
  [ -z "$missing" ] && return 0
  pb_log "installing: $(echo $missing)"
  if [ -z "${PB_APT_UPDATED:-}" ]; then
    pb_as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
    PB_APT_UPDATED=1
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive pb_as_root apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${flags[@]}" $missing >/dev/null
}

# The page build needs Node 20.19 or newer. Debian 12's own nodejs is 18: then a newer Node
# comes from the npm registry into build/tools, and goes first on PATH.
pb_ensure_node() {
  local want_major=20 want_minor=19
  node_ok() {
    command -v node >/dev/null || return 1
    local v
    v=$(node -p 'process.versions.node' 2>/dev/null) || return 1
    local major=${v%%.*} rest=${v#*.}
    local minor=${rest%%.*}
    [ "$major" -gt $want_major ] || { [ "$major" -eq $want_major ] && [ "$minor" -ge $want_minor ]; }
  }
  local tools=$PB_ROOT/build/tools
  if [ -x "$tools/node_modules/.bin/node" ]; then export PATH=$tools/node_modules/.bin:$PATH; fi
  node_ok && return 0
  pb_log "Node $(node -v 2>/dev/null || echo none) is too old for the page build; fetching node@20 from npm"
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-save --no-audit --no-fund node@20 >/dev/null
  export PATH=$tools/node_modules/.bin:$PATH
  node_ok || { pb_log "no usable Node found"; return 1; }
}

pb_setup_build() {
  pb_install "${PB_BUILD_PACKAGES[@]}"
  # Node may come from elsewhere than Debian (with npm inside it): install Debian's only when
  # the commands are missing.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    pb_install nodejs npm
  fi
  pb_ensure_node
}

pb_setup_lint() {
  pb_install "${PB_LINT_PACKAGES[@]}"
}

pb_setup_tests() {
  pb_setup_build
  pb_install "${PB_TEST_PACKAGES[@]}"
  pb_install --no-install-recommends "${PB_TEST_PACKAGES_NO_RECOMMENDS[@]}"
}
