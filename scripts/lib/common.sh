# Shared by the scripts: package checks and the build.
# shellcheck shell=bash

MORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian packages the build, the tests and the development stack need.
MORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpugixml-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libcpp-httplib-dev libsqlite3-dev
  nginx-light curl aria2
  clang libclang-rt-14-dev clang-format
  iproute2 util-linux
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libx11-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-roboto-unhinted
  xvfb xfonts-base xfonts-75dpi xdotool x11-utils x11-apps netpbm
  libfreetype-dev libpng-dev
  desktop-file-utils
  gdb elfutils
  libdeflate-dev
  pigz
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing; never reinstalls one.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_and_build PRESET [extra cmake args...]
configure_and_build() {
  local preset=$1
  shift
  cmake --preset "$preset" -S "$MORVANE_ROOT" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# publish_no_self_update WWW URL: a launcher descriptor in WWW that names the
# version of the launcher in $MORVANE_BUILD_DIR (with URL as its download
# address; a literal $version in it becomes the version), so that launcher
# finds no newer build of itself.
publish_no_self_update() {
  local version
  version=$(sed -n 's/^MORVANE_LAUNCHER_VERSION:[A-Z]*=//p' "$MORVANE_BUILD_DIR/CMakeCache.txt")
  mkdir -p "$1/vq/updater"
  cat >"$1/vq/updater/vqupd.xml" <<XML
<p>
 <u url="${2//\$version/$version}" crc="1" ver="$version" size="1"/>
</p>
XML
}
