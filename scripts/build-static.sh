#!/bin/sh
# Builds the tool as one static, hardened -static-pie binary per architecture
# and packs each into dist/tolvane-<version>-linux-<arch>.tar.gz, with the
# manual page, the shell completions, the licence and a README; then the RPM
# of each (dist/tolvane-<version>-1.<x86_64|aarch64>.rpm).
# The libraries Debian has no usable static archive of (OpenSSL without
# modules, libcurl with c-ares, libzip, libplist) are built from Debian's own
# source packages (apt-get source) and kept by source version under
# $TOLVANE_STATIC_CACHE (default /var/cache/tolvane-static), outside the clone:
# a second run builds only the tool, in ./build-static-<arch>.
# Installs what it needs first (deb-src entries for the mirror apt already
# uses, the cross toolchain, qemu); safe to run again.
# Usage: scripts/build-static.sh [amd64|arm64 ...]   (default: both)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
archs=${*:-amd64 arm64}
cache=${TOLVANE_STATIC_CACHE:-/var/cache/tolvane-static}
jobs=$(nproc)
version=$(sh scripts/version.sh)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

step_prefix=static
. "$root/scripts/steps.sh"

for a in $archs; do
  case "$a" in
    amd64 | arm64) ;;
    *) echo "build-static: unknown architecture $a (amd64 or arm64)" >&2; exit 2 ;;
  esac
done

# deb-src entries beside every deb entry of this release's suites, written
# from apt's own sources into a file of ours; rewritten only when they change.
deb_src_entries() {
  . /etc/os-release
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n "s/^deb \(\(\[[^]]*\] \)\{0,1\}[^ ]* $VERSION_CODENAME[-a-z]* .*\)/deb-src \1/p" "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    # One stanza per paragraph: keep the ones of type deb for this release.
    awk -v rel="$VERSION_CODENAME" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" rel "([-a-z]*)?( |$)"))
          printf "Types: deb-src\n%s\n\n", body
        types = ""; suites = ""; body = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
      { if ($0 ~ /^Suites:/) { s = $0; sub(/^Suites:[ \t]*/, "", s); suites = s }
        body = body (body == "" ? "" : "\n") $0 }
      END { flush() }' "$f"
  done
}

src_list=/etc/apt/sources.list.d/tolvane-deb-src.sources
setup() {
  new=$(mktemp)
  deb_src_entries >"$new"
  updated=0
  if ! cmp -s "$new" "$src_list" 2>/dev/null; then
    $SUDO install -m 644 "$new" "$src_list"
    updated=1
  fi
  rm -f "$new"
  pkgs="build-essential cmake ninja-build pkg-config perl file dpkg-dev devscripts rpm autoconf automake libtool autoconf-archive
nlohmann-json3-dev libc-ares-dev libre2-dev libpugixml-dev zlib1g-dev libbz2-dev liblzma-dev"
  arm=0
  for a in $archs; do [ "$a" = arm64 ] && arm=1; done
  if [ "$arm" -eq 1 ]; then
    pkgs="$pkgs crossbuild-essential-arm64 qemu-user-static libc6-dev:arm64 libc-ares-dev:arm64
libre2-dev:arm64 libpugixml-dev:arm64 zlib1g-dev:arm64 libbz2-dev:arm64 liblzma-dev:arm64"
  fi
  missing=""
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ] || [ "$updated" -eq 1 ]; then
    if [ "$arm" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $SUDO dpkg --add-architecture arm64
    fi
    apt_get update -qq
  fi
  if [ -n "$missing" ]; then
    apt_get install -y -qq --no-install-recommends $missing >/dev/null
  fi
}

step setup
setup
done_step setup

# Unpacks a Debian source package, its patches applied, into
# $cache/src/<package>-<version>/tree once, and prints the version. The
# newest version apt knows comes first; one the mirror cannot serve in full
# (a security update whose files are not there yet) is marked and passed
# over for the next one. Delete the marks to try them again.
fetch() {
  pkg=$1
  for ver in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u |
               while read -r v; do printf '%s\n' "$v"; done | sort_versions); do
    dir=$cache/src/$pkg-$ver
    if [ -f "$dir/.done" ]; then echo "$ver"; return 0; fi
    [ -f "$dir.unavailable" ] && continue
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$pkg=$ver" >apt-source.log 2>&1); then
      mv "$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$dir/tree"
      touch "$dir/.done"
      echo "$ver"
      return 0
    fi
    echo "build-static: $pkg $ver cannot be fetched from the mirror; trying an older one" >&2
    sed 's/^/  /' "$dir/apt-source.log" >&2
    rm -rf "$dir"
    touch "$dir.unavailable"
  done
  echo "build-static: no version of the source package $pkg can be fetched" >&2
  return 1
}

# Debian versions on stdin, newest first.
sort_versions() {
  set --
  while read -r v; do set -- "$@" "$v"; done
  for v in "$@"; do
    newer=0
    for w in "$@"; do dpkg --compare-versions "$w" gt "$v" && newer=$((newer + 1)); done
    echo "$newer $v"
  done | sort -n | cut -d' ' -f2
}

# Bump a library's number when its recipe below changes: its cached build is
# redone.
recipe_of() {
  case "$1" in
    openssl) echo 2 ;;
    curl) echo 2 ;;
    libzip) echo 1 ;;
    libplist) echo 1 ;;
  esac
}

# The target's toolchain and flags: Debian's hardening flags for the
# architecture (dpkg-buildflags, hardening=+all) with the control-flow
# protection of each architecture on top, position-independent code for
# -static-pie.
set_arch() {
  arch=$1
  case "$arch" in
    amd64)
      triplet=x86_64-linux-gnu; cross=""; ossl_target=linux-x86_64; cf=-fcf-protection
      host_args=""; cmake_cross="" ;;
    arm64)
      triplet=aarch64-linux-gnu; cross=aarch64-linux-gnu-; ossl_target=linux-aarch64
      cf=-mbranch-protection=standard
      host_args="--host=$triplet --build=$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)"
      cmake_cross="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-arm64.cmake" ;;
  esac
  flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=$arch dpkg-buildflags --get "$1" |
      tr ' ' '\n' | grep -v -e '^-g$' -e '^-ffile-prefix-map=' | tr '\n' ' '
  }
  lib_cflags="$(flags CFLAGS)-fstack-clash-protection $cf -fPIE"
  lib_cppflags=$(flags CPPFLAGS)
  lib_ldflags=$(flags LDFLAGS)
  export CC=${cross}gcc CXX=${cross}g++ AR=${cross}ar RANLIB=${cross}ranlib
  # pkg-config sees only the target's .pc files and ours.
  export PKG_CONFIG_LIBDIR=/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig
  unset PKG_CONFIG_PATH
}

# build_lib <name> <version> <what it is built against> <function>: runs the
# function in an empty build folder to install into $cache/<arch>/<name>-<version>,
# unless that prefix holds a build of the same recipe, inputs and flags.
build_lib() {
  name=$1 ver=$2 inputs=$3 fn=$4
  prefix=$cache/$arch/$name-$ver
  bdir=$cache/$arch/build/$name-$ver
  src=$cache/src/$name-$ver/tree
  want="recipe $(recipe_of "$name"); $inputs; $lib_cppflags $lib_cflags $lib_ldflags"
  if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$want" ]; then
    echo "$arch $name $ver: cached"
    return 0
  fi
  rm -rf "$prefix" "$bdir"
  mkdir -p "$prefix" "$bdir"
  t=$(now)
  if ! (cd "$bdir" && "$fn") >"$bdir.log" 2>&1; then
    echo "build-static: building $name $ver for $arch failed; the end of $bdir.log:" >&2
    tail -n 40 "$bdir.log" >&2
    return 1
  fi
  echo "$want" >"$prefix/.built"
  rm -rf "$bdir"
  echo "$arch $name $ver: built in $(since "$t")"
}

# OpenSSL without loadable modules or engines (no dlopen): the legacy
# provider (RC2 and 3DES of older PKCS#12 files) is built in. Security level
# 2 by default, as Debian configures it. The configuration and the default
# trust store are looked for under /etc/ssl, where most distributions keep
# them.
build_openssl() {
  # The cross compiler comes from $CC, $AR and $RANLIB.
  perl "$src/Configure" "$ossl_target" --prefix="$prefix" --libdir=lib --openssldir=/etc/ssl \
    no-shared no-module no-dso no-tests -DOPENSSL_TLS_SECURITY_LEVEL=2 \
    $lib_cppflags $lib_cflags
  make -j"$jobs" build_libs
  make install_dev
}

# libcurl for HTTP and HTTPS alone, with OpenSSL, zlib, proxies and c-ares
# as its resolver (static glibc's resolver would load the machine's NSS
# modules). No built-in CA file: OpenSSL's default trust store is used. No
# .netrc and no NTLM through winbind, which look the user up through NSS.
build_curl() {
  CPPFLAGS="$lib_cppflags" CFLAGS="$lib_cflags" LDFLAGS="$lib_ldflags" \
  PKG_CONFIG_PATH="$openssl_prefix/lib/pkgconfig" \
  "$src/configure" $host_args --prefix="$prefix" --libdir="$prefix/lib" \
    --disable-shared --enable-static --with-openssl="$openssl_prefix" --with-zlib --enable-ares \
    --enable-http --enable-proxy --disable-ftp --disable-file --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
    --without-ca-bundle --without-ca-path --with-ca-fallback \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-nghttp3 \
    --without-ngtcp2 --without-libidn2 --without-librtmp --without-libssh --without-libssh2 \
    --without-gssapi --without-hyper --disable-netrc --disable-ntlm-wb
  make -j"$jobs" -C lib
  make -C lib install
  make -C include install
  make install-pkgconfigDATA
}

# As Debian builds it (bzip2 and OpenSSL; no lzma), the library alone.
build_libzip() {
  cmake -S "$src" -B . -G Ninja $cmake_cross -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$lib_cppflags $lib_cflags" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_OPENSSL=ON \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DCMAKE_FIND_LIBRARY_SUFFIXES=.a -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$openssl_prefix" \
    -DCMAKE_FIND_ROOT_PATH="$openssl_prefix;/usr/$triplet;/usr"
  ninja -j"$jobs" install
}

# The C library (no Python bindings); its sources need autoreconf.
build_libplist() {
  cp -a "$src/." .
  NOCONFIGURE=1 ./autogen.sh
  CPPFLAGS="$lib_cppflags" CFLAGS="$lib_cflags" CXXFLAGS="$lib_cflags" LDFLAGS="$lib_ldflags" \
  ./configure $host_args --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static \
    --without-cython
  make -j"$jobs"
  make install
}

step "sources"
v_openssl=$(fetch openssl)
v_curl=$(fetch curl)
v_libzip=$(fetch libzip)
v_libplist=$(fetch libplist)
echo "openssl $v_openssl, curl $v_curl, libzip $v_libzip, libplist $v_libplist"
done_step "sources"

# The Debian archives the tool links besides (RE2, pugixml, zlib, bzip2, c-ares).
debian_versions() {
  for p in libre2-dev libpugixml-dev zlib1g-dev libbz2-dev libc-ares-dev; do
    printf '%s %s; ' "$p" "$(dpkg-query -W -f='${Version}' "$p:$arch")"
  done
}

libs() {
  step "$arch libraries"
  openssl_prefix=$cache/$arch/openssl-$v_openssl
  lib_inputs="openssl $v_openssl; $(debian_versions)"
  # Side by side where one does not need the other: libplist needs none of
  # them, libzip and libcurl only OpenSSL.
  build_lib libplist "$v_libplist" "" build_libplist &
  plist_job=$!
  s=0
  build_lib openssl "$v_openssl" "" build_openssl || s=1
  if [ "$s" -eq 0 ]; then
    build_lib libzip "$v_libzip" "$lib_inputs" build_libzip &
    zip_job=$!
    build_lib curl "$v_curl" "$lib_inputs" build_curl || s=1
    wait "$zip_job" || s=1
  fi
  wait "$plist_job" || s=1
  [ "$s" -eq 0 ] || exit 1
  prefixes="$openssl_prefix;$cache/$arch/curl-$v_curl;$cache/$arch/libzip-$v_libzip;$cache/$arch/libplist-$v_libplist"
  done_step "$arch libraries"
}

# The tool and its documentation, in ./build-static-<arch>. The manual page
# and completions are made by the documentation generator of the same build
# (under qemu for arm64, through the toolchain's emulator).
tool() {
  step "$arch tool"
  dir=build-static-$arch
  log=$dir.log
  s=0
  BUILD_DIR=$dir CMAKE_ARGS="$cmake_cross -DTOLVANE_STATIC=ON -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF -DCMAKE_PREFIX_PATH=$prefixes" \
    sh scripts/build.sh tolvane docs tv_changelog >"$log" 2>&1 || s=$?
  if [ "$s" -ne 0 ]; then
    tail -n 60 "$log" >&2
    exit 1
  fi
  # A static link that can reach NSS or dlopen says so. These four are
  # known and never reached: OpenSSL's host-name helpers of its own connect
  # BIOs (the tool hands it connected sockets), and c-ares's service-name
  # lookups (libcurl gives it numeric ports). Any other fails the build.
  known='getaddrinfo gethostbyname getservbyname getservbyport_r'
  unknown=""
  for f in $(sed -n "s/^.*warning: Using '\([a-z_0-9]*\)' in statically linked.*$/\1/p" "$log" | sort -u); do
    case " $known " in
      *" $f "*) echo "link warning (known, never reached): $f" ;;
      *) unknown="$unknown $f" ;;
    esac
  done
  if [ -n "$unknown" ]; then
    echo "build-static: the static link can now reach NSS or dlopen through:$unknown" >&2
    rm -f "$dir/tolvane"
    exit 1
  fi
  rm -f "$log"
  file "$dir/tolvane"
  done_step "$arch tool"
}

# dist/tolvane-<version>-linux-<arch>.tar.gz, reproducibly (sorted, owned by
# root, dated by the newest commit) and the RPM.
pack() {
  step "$arch packages"
  name=tolvane-$version-linux-$arch
  stage=$dir/stage
  rm -rf "$stage"
  mkdir -p "$stage/$name/completions" dist
  ${cross}strip --strip-all -o "$stage/$name/tolvane" "$dir/tolvane"
  cp "$dir/tolvane.1" "$stage/$name/"
  cp "$dir/tolvane.bash" "$dir/_tolvane" "$dir/tolvane.fish" "$stage/$name/completions/"
  cp LICENSE "$stage/$name/"
  readme >"$stage/$name/README"
  when=$(git log -1 --format=%ct 2>/dev/null || date +%s)
  tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$when" -cf - "$name" |
    gzip -9n >"dist/$name.tar.gz"
  rm -rf "$stage"
  ls -l "dist/$name.tar.gz"
  if ! out=$(cd "$dir" && cpack -G RPM 2>&1); then
    echo "$out" >&2
    exit 1
  fi
  rpm_arch=${triplet%%-*}
  mv "$dir/tolvane-$version-1.$rpm_arch.rpm" dist/
  rm -rf "$dir/_CPack_Packages"
  ls -l "dist/tolvane-$version-1.$rpm_arch.rpm"
  done_step "$arch packages"
}

readme() {
  cat <<TEXT
tolvane $version for Linux on $arch

tolvane manages a Tolvane account from the command line. This build is one
static executable: it needs no libraries of the system it runs on, only a
file of trusted CA certificates: /etc/ssl/cert.pem or /etc/ssl/certs/, else
the file the distribution keeps (/etc/ssl/certs/ca-certificates.crt,
/etc/pki/tls/certs/ca-bundle.crt, ...). SSL_CERT_FILE names another file.

Install:
  sudo install -m 755 tolvane /usr/local/bin/
  sudo install -D -m 644 tolvane.1 /usr/local/share/man/man1/tolvane.1

Shell completions (optional), in completions/:
  bash: completions/tolvane.bash  -> /usr/local/share/bash-completion/completions/tolvane
  zsh:  completions/_tolvane      -> a folder on \$fpath
  fish: completions/tolvane.fish  -> ~/.config/fish/completions/tolvane.fish

Licence: LICENSE (Apache License 2.0).
TEXT
}

for a in $archs; do
  set_arch "$a"
  libs
  tool
  pack
done
