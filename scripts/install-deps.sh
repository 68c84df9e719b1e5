#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache mold time clang-19 libclang-rt-19-dev llvm-19
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libspdlog-dev libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev
  libgnutls28-dev gnutls-bin
  libngtcp2-dev libngtcp2-crypto-gnutls-dev
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  libplist-dev libnl-3-dev libnl-genl-3-dev libnl-route-3-dev libnss-mdns
  libusbmuxd-dev libhidapi-dev
  libeigen3-dev
  libfreetype-dev fonts-dejavu-core fonts-open-sans
  libx11-dev libxrandr-dev xvfb edid-decode tshark x11-utils x11-xserver-utils
  libxext-dev libxdamage-dev libxfixes-dev libswscale-dev
  libavcodec-dev libx264-dev ffmpeg
  libcpp-httplib-dev libqrencode-dev zbar-tools chromium
  libcurl4-gnutls-dev
  libsqlite3-dev
  libzip-dev unzip lshw zlib1g-dev
  libxtst-dev libxi-dev libglib2.0-dev openbox xcompmgr xdotool libsystemd-dev libudev-dev adwaita-icon-theme
  x11-apps imagemagick libxkbcommon-x11-dev xkb-data x11-xkb-utils
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev
  qt6-multimedia-dev ffmpeg
  libavformat-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  iproute2 nftables sqlite3 at-spi2-core libglib2.0-bin
  xserver-xorg-core xserver-xorg-video-dummy gdb
  desktop-file-utils dpkg-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
