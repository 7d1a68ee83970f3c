#!/bin/sh
# Installs the packages the build needs when they are missing (Debian).
# The 32-bit libraries (libpng and the zlib it pulls, FreeType with the
# brotli and C library headers it pulls, libX11 for the viewer) come from
# Debian's i386 architecture, which is added first when it is not there;
# the DejaVu fonts are the host's TrueType faces; Xvfb and xdotool (amd64)
# serve the viewer's tests.
set -e
SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
need=""
for p in g++-multilib lib32z1-dev cmake ninja-build googletest libpng-dev:i386 libfreetype-dev:i386 fonts-dejavu-core \
  libx11-dev:i386 xvfb xdotool; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
if [ -n "$need" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $need
fi
