#!/usr/bin/env bash
# Installs prandle as an integrator would and uses only what was installed:
#   1. a Release build (prefix /usr, no tests, the distribution's build flags) installed into a
#      fresh DESTDIR;
#   2. no installed file names the build or source folder or the DESTDIR (readelf -d, grep),
#      every run path is relative to $ORIGIN, every library a binary needs is found, and every
#      binary has read-only relocations bound at load time;
#   3. each installed header compiles alone as C99;
#   4. prandle.pc names its folders relative to its prefix, and the installed examples/host-c is
#      built with pkg-config against that tree and run; the man page lists every exit status
#      of the help;
#   5. the installed prandle prints a label from another folder, loading only installed
#      libraries;
#   6. with --package: `cpack -G DEB` (prandle, prandle-qt), lintian, then (as root) dpkg -i
#      of prandle alone, `prandle --version`, the C host built against the system's pkg-config,
#      dpkg -i of prandle-qt, dpkg -r of both, and no file or state of theirs left; lintian
#      finds no binary built without the hardening flags.
# Exits non-zero on the first failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

package=0
[ "${1:-}" = "--package" ] && package=1

build="$root/build-install"
work="$(mktemp -d)"
installed=0
cleanup() {
  # A run that failed after dpkg -i leaves no package behind.
  if [ "$installed" -eq 1 ]; then
    dpkg --purge prandle-qt prandle >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
dest="$work/dest"

fail() {
  echo "install-test: $*" >&2
  exit 1
}

echo "== Release build into build-install/ (prefix /usr, no tests, the distribution's flags)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPRANDLE_TESTS=OFF -DPRANDLE_DEB_BUILDFLAGS=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"

echo "== cmake --install into a fresh DESTDIR"
DESTDIR="$dest" cmake --install "$build" >/dev/null
pc="$(find "$dest" -name prandle.pc)"
[ -n "$pc" ] || fail "no prandle.pc installed"
# The library folder as a host's pkg-config gives it, under /usr.
pc_libdir="$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" pkg-config --variable=libdir prandle)"
libdir="$dest$pc_libdir"
for f in usr/bin/prandle usr/include/prandle/prandle_api.h usr/include/prandle/iorequest.h \
  usr/include/prandle/ostrel.h usr/share/doc/prandle/copyright \
  usr/share/doc/prandle/examples/host-c/host.c usr/share/man/man1/prandle.1.gz \
  usr/share/bash-completion/completions/prandle; do
  [ -e "$dest/$f" ] || fail "$f is not installed"
done
# Every library the build made is installed: the driver in the library folder, the others in
# its prandle folder.
for so in "$build"/lib/*.so; do
  name="$(basename "$so")"
  [ -e "$libdir/$name" ] || [ -e "$libdir/prandle/$name" ] || fail "$name is not installed"
done
[ "$(readlink "$libdir/libprandle.so")" = libprandle.so.2 ] ||
  fail "libprandle.so is not the development link to libprandle.so.2"
soname="$(readelf -d "$libdir/libprandle.so.2" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libprandle.so.2 ] || fail "the driver's SONAME is '$soname'"

echo "== no build path in the installed files"
elves=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q ELF || continue
  elves=$((elves + 1))
  ! readelf -d "$f" | grep -q '(RPATH)' || fail "$f has an RPATH (a RUNPATH is wanted)"
  paths="$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
  IFS=: read -ra entries <<<"$paths"
  for p in "${entries[@]}"; do
    case "$p" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$f: run path entry '$p' is not relative to \$ORIGIN" ;;
    esac
  done
  missing="$(env -u LD_LIBRARY_PATH ldd "$f" 2>&1 | grep 'not found' || true)"
  [ -z "$missing" ] || fail "$f: $missing"
  # -Wl,-z,relro,-z,now of the distribution's flags.
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$f has no read-only relocations (relro)"
  readelf -dW "$f" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fail "$f is not bound at load time (-z now)"
done < <(find "$dest" -type f -print0)
[ "$elves" -ge 5 ] || fail "only $elves ELF files installed"
for p in "$root" "$build" "$dest"; do
  found="$(grep -rlF "$p" "$dest" || true)"
  [ -z "$found" ] || fail "installed files name $p: $found"
done
echo "$elves ELF files, every run path under \$ORIGIN, relro and bind-now, no build path"

echo "== the installed headers compile alone as C99"
for h in "$dest"/usr/include/prandle/*.h; do
  echo "#include <prandle/$(basename "$h")>" |
    cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I"$dest/usr/include" -x c - ||
    fail "$h does not compile as C99"
done

# The C host as a user builds it: the installed example, in a folder of its own.
build_host_c() {
  rm -rf "$work/host-c"
  cp -r "$1/usr/share/doc/prandle/examples/host-c" "$work/host-c"
  make -s -C "$work/host-c" CFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror"
}
check_label() {
  grep -q '\^FDHex bolt M8x40\^FS' "$1" && grep -q '\^FDQty 250\^FS' "$1" ||
    fail "$1 does not hold the label: $(cat "$1")"
}

echo "== prandle.pc, and examples/host-c built with pkg-config against the DESTDIR"
PKG_CONFIG_LIBDIR="$(dirname "$pc")" pkg-config --validate prandle || fail "prandle.pc is not valid"
# A tree moved to another prefix is found by defining that prefix.
for v in libdir includedir privlibdir driver; do
  grep -q "^$v=\${" "$pc" || fail "prandle.pc: $v is not relative: $(grep "^$v=" "$pc")"
done
moved="$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" pkg-config --define-variable=prefix="$dest/usr" \
  --variable=libdir prandle)"
[ "$moved" = "$libdir" ] || fail "prandle.pc with prefix $dest/usr gives libdir $moved"
version="$(PKG_CONFIG_LIBDIR="$(dirname "$pc")" pkg-config --modversion prandle)"
# The SONAME's number is the major version of the package.
[ "${version%%.*}" = "${soname##*.}" ] || fail "prandle.pc gives version $version for $soname"
PKG_CONFIG_SYSROOT_DIR="$dest" PKG_CONFIG_LIBDIR="$(dirname "$pc")" build_host_c "$dest"
env -u LD_LIBRARY_PATH "$work/host-c/host-c" "$work/host-c.zpl" "$libdir/libprandle.so.2"
check_label "$work/host-c.zpl"

# prandle PRANDLE PREFIX FOLDER: prints label 1 of the installed examples through the File
# interface from FOLDER, and checks that the loader ran only libraries under PREFIX.
print_label() {
  local prandle=$1 prefix=$2 folder=$3 loaded outside
  mkdir -p "$folder"
  (
    cd "$folder"
    "$prandle" init settings.json --templates "$prefix/usr/share/doc/prandle/examples/labels.zpl" \
      IO.Type=File IO.File.Path=label.zpl
    # The loader's own report of what it ran.
    LD_DEBUG=files "$prandle" print settings.json --label 1 --decimals 2 \
      --var '10=Torx screwdriver T20' --var 11=SD-T20-150 --var 12=7.5 2>ld.log
    loaded="$(sed -n 's/.*calling init: //p' ld.log | grep -E 'lib(prandle|tessel|afx|ostrel)')"
    [ "$(grep -c . <<<"$loaded")" -ge 4 ] || fail "the driver and its libraries were not loaded: $loaded"
    outside="$(grep -vF "$prefix/usr/" <<<"$loaded" || true)"
    [ -z "$outside" ] || fail "$prandle loaded $outside"
    grep -q '\^FDTorx screwdriver T20\^FS' label.zpl && grep -q 'EUR 7.50' label.zpl ||
      fail "the label is not in label.zpl: $(cat label.zpl)"
    echo "label printed: $(wc -c <label.zpl) bytes"
  )
}

# preview_label PRANDLE PREFIX FOLDER: draws FOLDER/label.zpl (of print_label) as a PNG, with
# the renderer module under PREFIX.
preview_label() {
  local prandle=$1 prefix=$2 folder=$3 renderer
  (
    cd "$folder"
    LD_DEBUG=files "$prandle" preview label.zpl -o label.png 2>ld.log
    [ "$(head -c 4 label.png | od -An -c | tr -d ' ')" = '211PNG' ] ||
      fail "preview wrote no PNG"
    renderer="$(sed -n 's/.*calling init: //p' ld.log | grep libprandle_render || true)"
    [ "$renderer" = "$prefix$pc_libdir/prandle/libprandle_render.so" ] ||
      fail "preview loaded the renderer '$renderer'"
    echo "label drawn: $(wc -c <label.png) bytes of PNG"
  )
}

echo "== the man page lists every exit status that prandle --help gives"
help_statuses="$("$dest/usr/bin/prandle" --help | awk '/^[^ ].*:$/ { on = ($0 == "Exit status:"); next }
  on && /^  [0-9]/ { print }' | grep -oE '^ *[0-9]+(, [0-9]+)*' | grep -oE '[0-9]+')"
[ -n "$help_statuses" ] || fail "prandle --help gives no exit status"
man_statuses="$(zcat "$dest/usr/share/man/man1/prandle.1.gz" |
  awk '/^\.SH/ { on = ($0 ~ /EXIT STATUS/); next } on' | grep -oE '\\fB[0-9]+\\fR' | grep -oE '[0-9]+')"
for n in $help_statuses; do
  grep -qx "$n" <<<"$man_statuses" || fail "the man page's EXIT STATUS lacks $n"
done

echo "== the installed prandle prints a label from another folder, and draws it"
(cd "$work" && "$dest/usr/bin/prandle" --version) | tee "$work/version"
grep -qF "($libdir/libprandle.so.2)" "$work/version" ||
  fail "prandle --version does not name the driver of the DESTDIR"
print_label "$dest/usr/bin/prandle" "$dest" "$work/elsewhere"
preview_label "$dest/usr/bin/prandle" "$dest" "$work/elsewhere"

[ "$package" -eq 1 ] || exit 0

echo "== cpack -G DEB"
rm -f "$build"/prandle*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/prandle_*.deb)"
qt_deb="$(ls "$build"/prandle-qt_*.deb)"
for d in "$deb" "$qt_deb"; do
  dpkg-deb --field "$d" Package Version Depends Recommends
done
echo "== lintian"
lintian --fail-on error,warning "$deb" "$qt_deb"
# The hardening tags are information, not warnings: lintian passes without the flags.
hardening="$(lintian --display-info "$deb" "$qt_deb" | grep -E 'hardening-no-' || true)"
[ -z "$hardening" ] || fail "built without the distribution's hardening flags: $hardening"
for d in "$deb" "$qt_deb"; do
  scripts="$(dpkg-deb --ctrl-tarfile "$d" | tar -t | grep -E 'pre|post' || true)"
  [ -z "$scripts" ] || fail "$(basename "$d") has maintainer scripts: $scripts"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "install-test: not root, the packages are not installed"
  exit 0
fi
echo "== dpkg -i, run, dpkg -r"
for p in prandle prandle-qt; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed' ||
    fail "a $p package is installed already"
done
# prandle alone prints: the Qt modules are only recommended.
installed=1
dpkg -i "$deb"
prandle --version | tee "$work/version"
grep -qF "($pc_libdir/libprandle.so.2)" "$work/version" ||
  fail "prandle --version does not name the installed driver"
build_host_c ""
"$work/host-c/host-c" "$work/package.zpl"
check_label "$work/package.zpl"
print_label /usr/bin/prandle "" "$work/package"
# man and bash-completion find what the package put where they look.
[ "$(man -w prandle)" = /usr/share/man/man1/prandle.1.gz ] || fail "man does not find prandle(1)"
bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion prandle &&
  complete -p prandle' | grep -q -- '-F _prandle prandle' ||
  fail "bash-completion does not load the completion of prandle"
# Without prandle-qt the drawing commands say what is missing.
! prandle preview "$work/package/label.zpl" -o "$work/package/label.png" 2>"$work/preview.err" ||
  fail "preview drew without the renderer module"
grep -q 'cannot load the label renderer' "$work/preview.err" ||
  fail "preview without the renderer said: $(cat "$work/preview.err")"
dpkg -i "$qt_deb"
preview_label /usr/bin/prandle "" "$work/package"
files="$(dpkg -L prandle prandle-qt)"
dpkg -r prandle-qt prandle
installed=0
# Gone, not even left in the config-files state ("rc") that asks for a purge.
for p in prandle prandle-qt; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
    fail "$p is left as: $status"
done
while IFS= read -r f; do
  [ -d "$f" ] || [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done <<<"$files"
echo "packages installed, run and removed"
