#!/bin/sh
# Installs the packages the build needs when they are missing (Debian).
set -e
need=""
for p in g++-multilib lib32z1-dev cmake ninja-build googletest; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
if [ -n "$need" ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $need
fi
