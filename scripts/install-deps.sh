#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need (run as root).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake ninja-build ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libnanoflann-dev libspectra-dev libboost-dev
  libopen3d-dev libopencv-dev libopenscenegraph-dev
  qtbase5-dev libqt5opengl5-dev qtmultimedia5-dev qttools5-dev qttools5-dev-tools
  libtinyxml-dev libcjson-dev libcurl4-openssl-dev
  xvfb xauth libxcomposite-dev libgl1-mesa-dri fonts-wqy-microhei
  libqt5multimedia5-plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  python3-aiosmtpd openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
