# Shared by the scripts: installs the Debian packages a build or test needs.
# Sourced, not run.

zu_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

zu_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Services that packages installed here bring along where systemd runs, and
# that must not go on serving: the tests start their own, in private
# namespaces (tests/gluster/with-volume). A service that was there before is
# left alone.
declare -A zu_quiet_services=([glusterfs-server]=glusterd.service)

# zu_require_packages pkg...: installs the packages that are not installed yet.
zu_require_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    zu_as_root apt-get update -qq
    zu_as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}"
    if [ -d /run/systemd/system ]; then
      for pkg in "${missing[@]}"; do
        if [ -n "${zu_quiet_services[$pkg]:-}" ]; then
          zu_as_root systemctl disable --now "${zu_quiet_services[$pkg]}" >/dev/null 2>&1 || true
        fi
      done
    fi
  fi
}

# What a build of the library needs, and what makes the manual page; the
# README's apt-get line lists both. scripts/main builds only the library and
# leaves pandoc out, so that a first run stays quick: it is a large package.
zu_build_packages=(cmake make g++ regina-rexx libregina3-dev)
zu_doc_packages=(pandoc)
# What the tests need besides.
zu_test_packages=(libgtest-dev libgmock-dev python3 mblaze maildrop fetchmail socat clang libclang-rt-14-dev
  dovecot-imapd lintian man-db glusterfs-server glusterfs-client)

# zu_build dir [cmake options...] [-- targets...]: configures and builds into
# dir; every target unless some are named.
zu_build() {
  local dir=$1 options=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for target in "$@"; do targets+=(--target "$target"); done
  cmake -S "$zu_root" -B "$dir" -DZU_WERROR=ON "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
