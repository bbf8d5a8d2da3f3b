#!/usr/bin/env bash
# The Debian package as a packager and a user meet it: built by
# scripts/package, passed by lintian with no error and no warning, installed
# with apt-get, its manual page read with man, used by a REXX procedure that
# names the package by module name alone (no environment variable), removed
# with apt-get, and nothing of it left behind.
#
# It changes this machine for a moment, so it runs once from scripts/test,
# under the lock that test_installed_copy takes too, and leaves the machine
# as it found it: a copy installed before (by dpkg, or by cmake --install)
# is put back. Needs root or sudo.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

zu_require_packages lintian man-db

docs=/usr/share/doc/zuvovade
manual_page=/usr/share/man/man3/zuvovade.3rexx.gz
work=$(mktemp -d)
apt_options=(-y -qq -o DPkg::Lock::Timeout=300)

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}

apt() {
  zu_as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" "$@" >/dev/null
}

# "ii" when installed; "" or "un" when dpkg knows nothing of it.
package_status() {
  dpkg-query -W -f='${db:Status-Abbrev}' zuvovade 2>/dev/null | tr -d ' ' || true
}

# ---- the package and what it holds
deb=$("$zu_root/scripts/package" "$work" | tail -n 1)
case $(basename "$deb") in
  zuvovade_*_amd64.deb) ;;
  *) fail "unexpected package name $deb" ;;
esac
dpkg-deb -x "$deb" "$work/contents"
library=$(cd "$work/contents" && find . -name libzuvovade.so | sed 's|^\.||')
[ "$library" = "$(dirname "$library")/libzuvovade.so" ] && [ -n "$library" ] ||
  fail "no libzuvovade.so in the package"
for doc in README.md docs/reference.md docs/store.md copyright changelog.gz \
           examples/README.md examples/import.rexx examples/scan.rexx examples/export.rexx; do
  [ -f "$work/contents$docs/$doc" ] || fail "$docs/$doc is not in the package"
done
[ -f "$work/contents$manual_page" ] || fail "$manual_page is not in the package"
grep -qx 'License: Expat' "$work/contents$docs/copyright" ||
  fail "the copyright file does not give the license"
if readelf -S "$work/contents$library" | grep -q -e '\.debug_' -e '\.symtab' -e '\.comment'; then
  fail "the packaged library is not stripped"
fi

# Depends: each library in one entry; libregina3's is the range of the Regina
# version whose add-on directory holds the library.
depends=$(dpkg-deb -f "$deb" Depends)
regina_range=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//' | grep '^libregina3 ' | paste -sd ' ')
range_pattern='^libregina3 \(>= ([0-9]+\.[0-9]+)\) libregina3 \(<< [0-9]+\.[0-9]+\)$'
[[ $regina_range =~ $range_pattern ]] ||
  fail "libregina3 is not depended on as one version range: $depends"
[ "$(basename "$(dirname "$library")")" = "${BASH_REMATCH[1]}" ] ||
  fail "the range $regina_range is not that of the add-on directory $(dirname "$library")"
named_twice=$(echo "$depends" | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/' | grep -vx libregina3 | sort | uniq -d)
[ -z "$named_twice" ] || fail "Depends names $named_twice more than once: $depends"

# Debian's checker: any error or warning fails; the rest is shown.
lintian_report=$(lintian --allow-root --display-info --fail-on error,warning "$deb" 2>&1) ||
  fail "lintian: $lintian_report"
[ -z "$lintian_report" ] || echo "lintian: $lintian_report"

# ---- one change of Regina's add-on directory at a time on this machine:
# test_installed_copy takes the same lock, on the directory itself
exec 9<"$(dirname "$library")"
flock 9

# What is there now, to be put back afterwards.
previous=none
if [ "$(package_status)" = ii ]; then
  # Rebuilt from what dpkg knows, so that it can be installed again.
  previous=package
  mkdir -p "$work/previous/DEBIAN"
  dpkg-query -W -f='Package: ${Package}\nVersion: ${Version}\nArchitecture: ${Architecture}\nMaintainer: ${Maintainer}\nDepends: ${Depends}\nSection: ${Section}\nPriority: ${Priority}\nDescription: ${Description}\n' \
    zuvovade | sed -E '/^(Depends|Section|Priority|Maintainer): *$/d' > "$work/previous/DEBIAN/control"
  while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
      mkdir -p "$work/previous$(dirname "$path")"
      cp -a "$path" "$work/previous$path"
    fi
  done < <(dpkg-query -L zuvovade)
  for script in preinst postinst prerm postrm conffiles; do
    info=/var/lib/dpkg/info/zuvovade.$script
    [ -f "$info" ] && cp -a "$info" "$work/previous/DEBIAN/$script"
  done
  dpkg-deb -b "$work/previous" "$work/previous.deb" >/dev/null
elif [ -e "$library" ] || [ -L "$library" ] || [ -e "$docs" ]; then
  previous=files
  paths=()
  for path in "$library" "$docs"; do
    if [ -e "$path" ] || [ -L "$path" ]; then paths+=("$path"); fi
  done
  tar -cpPf "$work/previous.tar" "${paths[@]}"
fi

ours=no
put_back() {
  if [ $ours = yes ] && [ "$(package_status)" = ii ]; then apt remove zuvovade || true; fi
  case $previous in
    package) apt install "$work/previous.deb" ;;
    files) tar -xpPf "$work/previous.tar" ;;
  esac
  rm -rf "$work"
}
trap put_back EXIT

# ---- installed, used, removed: the window is kept short
mkdir -p "$work/Maildir/cur" "$work/Maildir/new" "$work/Maildir/tmp"
printf 'From: Ann <ann@example.org>\nSubject: =?UTF-8?Q?Caf=C3=A9?=\n\nHello\n' \
  > "$work/Maildir/new/1000000001.M1P1.test"
cat > "$work/use.rexx" <<'REXX'
options NOEXT_COMMANDS_AS_FUNCS
parse arg maildir
call RxFuncAdd 'ZuMailLoadFuncs', 'zuvovade', 'ZuMailLoadFuncs'
say 'LOAD='ZuMailLoadFuncs()
say 'NUM='ZuNumMail('INBOX', maildir)
do forever
  line = linein('/proc/self/maps')
  if line == '' then leave
  if pos('zuvovade', line) > 0 then say 'MAPPED='word(line, words(line))
end
REXX

# No environment variable helps Regina find the package.
clean_env=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8)
ours=yes
apt install "$deb"
use=$(cd "$work" && "${clean_env[@]}" regina ./use.rexx "$work/Maildir" 2>&1) || true
scan=$(cd "$work" && "${clean_env[@]}" regina "$docs/examples/scan.rexx" "$work/Maildir" 2>&1) || true
manual=$("${clean_env[@]}" MANWIDTH=80 MANPAGER=cat man zuvovade 2>&1) || true
manual_path=$("${clean_env[@]}" man -w zuvovade 2>&1) || true
apt remove zuvovade
status_after=$(package_status)

echo "$use" | grep -qx 'LOAD=OK. Functions loaded.' || fail "load: $use"
echo "$use" | grep -qx 'NUM=OK. 1 messages.' || fail "count: $use"
mapped=$(echo "$use" | sed -n 's/^MAPPED=//p' | sort -u)
[ "$mapped" = "$library" ] || fail "loaded $mapped, not $library"
echo "$scan" | grep -q '1000000001.M1P1.test.*Café' || fail "the installed scan.rexx: $scan"
[ "$manual_path" = "$manual_page" ] || fail "man -w zuvovade: $manual_path"
echo "$manual" | grep -q '^ *zuvovade - Maildir functions for Regina REXX' ||
  fail "man zuvovade: $manual"
echo "$manual" | grep -q 'ZuListMail(mailbox, access, stem)' || fail "man zuvovade: $manual"

[ ! -e "$library" ] && [ ! -L "$library" ] || fail "$library is still there after apt-get remove"
[ ! -e "$docs" ] || fail "$docs is still there after apt-get remove"
[ ! -e "$manual_page" ] || fail "$manual_page is still there after apt-get remove"
case $status_after in
  '' | un) ;;
  *) fail "dpkg still knows the package after apt-get remove: '$status_after'" ;;
esac
echo "package test passed: $(basename "$deb") installed $library, used, removed"
