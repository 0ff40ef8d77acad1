#!/bin/sh
# Debian roots for the release checks, made with debootstrap from the mirror
# apt already uses on this machine, cached outside the clone with the build
# and test dependencies installed, and made again when missing.
# Sourced (scripts/check-debian.sh) for its functions, or run:
#   scripts/debian-roots.sh <suite...>   makes (or refreshes) those roots
# TOLVANE_ROOTS (default /var/cache/tolvane-roots) holds <suite>/ and the
# compiler cache the roots share, ccache/.

TV_ROOTS=${TOLVANE_ROOTS:-/var/cache/tolvane-roots}

# What the build, the unit and end-to-end tests and the package need, as
# scripts/install-deps.sh installs it on the host. The test fixtures are made
# with the host's tools (aapt, apksigner, ...) and copied in.
TV_ROOT_PKGS="build-essential cmake ninja-build ccache pkg-config file gzip
libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev libplist-dev libre2-dev
libpugixml-dev libgtest-dev libgmock-dev zlib1g-dev
python3 python3-pytest python3-pytest-xdist python3-pytest-random-order python3-cryptography
python3-jwcrypto python3-pexpect openssl zip unzip libplist-utils default-jdk-headless
curl man-db groff-base zsh fish ca-certificates"
# Debian 11 cannot build the tool (scripts/check-debian.sh says why): its
# root only runs the static binary, and apt there reports what it offers.
TV_ROOT_PKGS_BULLSEYE="ca-certificates"

tv_die() {
  echo "debian-roots: $*" >&2
  exit 1
}

# The machine's own codename, whose entry in apt's sources names the mirror.
tv_host_codename() {
  . /etc/os-release
  echo "${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
}

# tv_apt_uri <suite>: the first URI apt's sources give for that suite, from
# sources.list lines and deb822 stanzas alike.
tv_apt_uri() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
      *.sources)
        awk -v want="$1" '
          function flush() {
            if (deb && uri != "" && has) { print uri; found = 1; exit }
            deb = 0; uri = ""; has = 0
          }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
          tolower($1) == "uris:" { uri = $2 }
          tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == want) has = 1 }
          tolower($1) == "enabled:" && tolower($2) == "no" { deb = 0 }
          END { if (!found) flush() }' "$f"
        ;;
      *)
        # deb [options] uri suite component...
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk -v want="$1" '$1 == "deb" && $3 == want { print $2; exit }'
        ;;
    esac
  done | head -1
}

tv_mirror() {
  uri=$(tv_apt_uri "$(tv_host_codename)")
  [ -n "$uri" ] || tv_die "no deb entry for $(tv_host_codename) in apt's sources"
  echo "${uri%/}"
}

tv_security_mirror() {
  uri=$(tv_apt_uri "$(tv_host_codename)-security")
  echo "${uri%/}"
}

tv_root_pkgs() {
  case "$1" in
    bullseye) echo "$TV_ROOT_PKGS_BULLSEYE" ;;
    *) echo "$TV_ROOT_PKGS" ;;
  esac
}

# Mount points of a root, innermost last; tv_unmount takes them in reverse.
tv_mount() {
  r=$1
  mountpoint -q "$r/proc" || mount -t proc proc "$r/proc"
  mountpoint -q "$r/sys" || mount -t sysfs sysfs "$r/sys"
  if ! mountpoint -q "$r/dev"; then
    mount --bind /dev "$r/dev"
  fi
  # Pseudo-terminals for the tests that type at the tool's prompts.
  if ! mountpoint -q "$r/dev/pts"; then
    mount --bind /dev/pts "$r/dev/pts"
  fi
  mkdir -p "$TV_ROOTS/ccache" "$r/ccache"
  mountpoint -q "$r/ccache" || mount --bind "$TV_ROOTS/ccache" "$r/ccache"
  # Name resolution for apt, as the host has it.
  cp -L /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
}

tv_unmount() {
  r=$1
  for m in ccache dev/pts dev sys proc; do
    if mountpoint -q "$r/$m"; then
      umount "$r/$m" 2>/dev/null || umount -l "$r/$m"
    fi
  done
}

# tv_in_root <root> <command...>: runs the command in the root (mounted).
tv_in_root() {
  r=$1
  shift
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb DEBIAN_FRONTEND=noninteractive CCACHE_DIR=/ccache chroot "$r" "$@"
}

# tv_make_root <suite>: prints the root's path; makes it when missing and
# installs what is missing from its package list. A root is made under a
# temporary name and renamed only when complete, so an interrupted run leaves
# nothing half-made behind.
tv_make_root() {
  suite=$1
  root=$TV_ROOTS/$suite
  pkgs=$(tv_root_pkgs "$suite")
  want=$(echo "$pkgs" | sha256sum | cut -c1-16)
  if [ -f "$root/.tolvane-deps" ] && [ "$(cat "$root/.tolvane-deps")" = "$want" ]; then
    echo "$root"
    return 0
  fi
  mkdir -p "$TV_ROOTS"
  if [ ! -x "$root/usr/bin/apt-get" ]; then
    if ! command -v debootstrap >/dev/null 2>&1; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
        tv_die "could not install debootstrap"
    fi
    new=$TV_ROOTS/.new-$suite
    tv_unmount "$new"
    rm -rf "$new"
    echo "debian-roots: debootstrap $suite" >&2
    debootstrap --variant=minbase "$suite" "$new" "$(tv_mirror)" >"$TV_ROOTS/debootstrap-$suite.log" 2>&1 ||
      tv_die "debootstrap $suite failed: see $TV_ROOTS/debootstrap-$suite.log"
    rm -rf "$root"
    mv "$new" "$root"
  fi
  mirror=$(tv_mirror)
  security=$(tv_security_mirror)
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -n "$security" ] && echo "deb $security $suite-security main"
  } >"$root/etc/apt/sources.list"
  # No services start in the root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  tv_mount "$root"
  s=0
  # shellcheck disable=SC2086 # one word per package
  {
    # What else Debian 11 offers, where the mirror still holds it.
    if [ "$suite" = bullseye ]; then
      echo "deb $mirror $suite-backports main" >"$root/etc/apt/sources.list.d/backports.list"
      tv_in_root "$root" apt-get update -qq || rm -f "$root/etc/apt/sources.list.d/backports.list"
    fi
    tv_in_root "$root" apt-get update -qq &&
      tv_in_root "$root" apt-get install -y -qq --no-install-recommends $pkgs
  } >"$TV_ROOTS/apt-$suite.log" 2>&1 || s=$?
  tv_unmount "$root"
  [ "$s" -eq 0 ] || tv_die "installing the packages into $suite failed: see $TV_ROOTS/apt-$suite.log"
  echo "$want" >"$root/.tolvane-deps"
  echo "$root"
}

if [ "${0##*/}" = debian-roots.sh ]; then
  set -eu
  [ "$(id -u)" -eq 0 ] || tv_die "needs root (debootstrap, chroot, mount)"
  [ $# -gt 0 ] || set -- bullseye bookworm trixie
  for s in "$@"; do tv_make_root "$s"; done
fi
