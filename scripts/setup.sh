#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config file
  g++-multilib gcc-multilib
  googletest
  libssl-dev:i386 zlib1g-dev:i386
  gcc-mingw-w64-i686
  zip unzip tar gzip bzip2 unrar-free util-linux coreutils
  libncurses-dev:i386 tmux
  python3
  strace
  msmtp python3-aiosmtpd
  libglib2.0-dev:i386 libgmime-3.0-dev:i386 libytnef0-dev:i386
  wget unrar-free bzip2 python3-pyftpdlib rsync bc
  exim4-daemon-light procmail openssl
  clang-format-14
  # make fuzz: clang and its runtimes. The host's runtime package holds the i386 libFuzzer and
  # sanitizers; its :i386 twin would remove g++-multilib.
  clang-14 libclang-rt-14-dev
  mpack ripmime maildrop uudeview
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The mail filter's corpus test reads messages nobody here wrote: the msg_*.txt files of Python's
# email test suite. Only the package file is fetched and unpacked into the build folder; nothing
# is installed.
fetch_mail_corpus() {
  local root corpus version work
  root="$(cd "$(dirname "$0")/.." && pwd)"
  corpus="$root/${BUILD:-build}/mail-corpus"
  if compgen -G "$corpus/msg_*.txt" >/dev/null; then
    return 0
  fi
  version="$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
  work="$(mktemp -d)"
  if (cd "$work" && apt-get download -qq "libpython${version}-testsuite" >/dev/null 2>&1) &&
     dpkg-deb -x "$work"/libpython*-testsuite_*.deb "$work/x"; then
    mkdir -p "$corpus"
    cp "$work"/x/usr/lib/python*/test/test_email/data/msg_*.txt "$corpus"/
  else
    echo "setup: could not fetch libpython${version}-testsuite; the mail corpus test will skip" >&2
  fi
  rm -rf "$work"
}

if [ "${#missing[@]}" -eq 0 ]; then
  fetch_mail_corpus
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fetch_mail_corpus
