#!/usr/bin/env bash
# chroot-install-test.sh PACKAGE_DIR ENGINE_SEAL WORK_DIR
#
# Installs the Debian packages in PACKAGE_DIR (./dev package) into a fresh
# Debian 12 (minbase, made with mmdebstrap from this machine's package
# sources), and checks them there as a server operator would use them:
#   - apt-get installs the three packages with their dependencies;
#   - a key pair made with openssl, a cipher text the engine made for its
#     public half (ENGINE_SEAL, the build tree's engine_seal);
#   - python3 opens it with the installed module velard_server;
#   - a C program built with `pkg-config --cflags --libs velard-server`
#     against the installed header and library opens it;
#   - velard-decrypt opens it;
#   - velard-browser, under Xvfb, shows a page with its installed extension.
# The base system is made once and kept in WORK_DIR/base.tar; the chroot is
# made anew from it on every run. Runs as root, in a private mount
# namespace, so nothing stays mounted. Takes minutes (downloads the
# packages' dependencies): ./dev package --test runs it, ./dev test does not.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE_DIR ENGINE_SEAL WORK_DIR" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
PACKAGES=$(cd "$1" && pwd)
SEAL=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mkdir -p "$3"
WORK=$(cd "$3" && pwd)
ROOTFS=$WORK/rootfs
say() { echo "chroot-install-test: $*"; }
[ "$(id -u)" = 0 ] || { say "run as root (mmdebstrap, chroot)"; exit 2; }
command -v mmdebstrap >/dev/null || { say "mmdebstrap is missing (apt-get install mmdebstrap)"; exit 2; }
[ -x "$SEAL" ] || { say "no engine_seal program at $SEAL"; exit 2; }
debs=("$PACKAGES"/*.deb)
[ -e "${debs[0]}" ] || { say "no .deb in $PACKAGES (run ./dev package)"; exit 2; }

# The base: minbase plus what the check itself uses (a C compiler,
# pkg-config, an X server for the browser).
if [ ! -f "$WORK/base.tar" ]; then
  src=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$src" ] || src=/etc/apt/sources.list
  say "making the Debian 12 base (once; kept in $WORK/base.tar)"
  mmdebstrap --variant=minbase --format=tar --include=ca-certificates,gcc,libc6-dev,pkg-config,xvfb,xauth \
    bookworm "$WORK/base.tar.part" "$src" > "$WORK/mmdebstrap.log" 2>&1 ||
    { say "mmdebstrap failed, see $WORK/mmdebstrap.log"; exit 1; }
  mv "$WORK/base.tar.part" "$WORK/base.tar"
fi
rm -rf "$ROOTFS"
mkdir -p "$ROOTFS"
tar -C "$ROOTFS" -xf "$WORK/base.tar"
cp /etc/resolv.conf "$ROOTFS/etc/resolv.conf" 2>/dev/null || true

# What the chroot gets: the packages, the C program, a private key and a
# cipher text for it made here by the engine (the chroot has no engine).
IN=$ROOTFS/root/check
mkdir -p "$IN/debs"
cp "${debs[@]}" "$IN/debs/"
cp "$HERE/open_cipher.c" "$IN/"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$IN/rsa.pem" 2>/dev/null
modulus=$(openssl rsa -in "$IN/rsa.pem" -noout -modulus | sed 's/^Modulus=//')
factor="f$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
password='Chr00t&pass'
printf '{"options":{"algorithm":"rsa-pkcs1","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","anti-replay-factor":"%s"},"key1":{"type":"rsa-modulus-hex","value":"%s"},"password":"%s"}\n' \
  "$factor" "$modulus" "$password" | "$SEAL" > "$IN/sealed.json"
cipher=$(sed -n 's/^{"cipher_text":"\([^"]*\)"}$/\1/p' "$IN/sealed.json")
[ -n "$cipher" ] || { say "engine_seal made no cipher text: $(cat "$IN/sealed.json")"; exit 1; }
printf '%s' "$cipher" > "$IN/cipher.txt"
printf '%s' "$factor" > "$IN/factor.txt"
printf '%s' "$password" > "$IN/password.txt"

cat > "$ROOTFS/root/run.sh" <<'CHECK'
#!/bin/bash
set -u
cd /root/check
export DEBIAN_FRONTEND=noninteractive HOME=/root
failed=0
step() {  # step NAME COMMAND...: run, report, remember a failure
  local name=$1; shift
  if out=$("$@" 2>&1); then echo "  ok    $name"; else echo "  FAIL  $name"; echo "$out" | tail -20 | sed 's/^/        /'; failed=1; fi
}
options='{"algorithm":"rsa-pkcs1","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","key":"k"}'
cipher=$(cat cipher.txt); factor=$(cat factor.txt); password=$(cat password.txt)

step "apt-get installs the packages and their dependencies" sh -c \
  'apt-get update -qq && apt-get install -y -qq --no-install-recommends ./debs/*.deb > /root/apt.log 2>&1 || { tail -30 /root/apt.log; exit 1; }'
dpkg-query -W -f='        ${Package} ${Version}\n' velard-browser velard-server python3-velard-server 2>/dev/null

step "python3 opens the cipher text (velard_server)" python3 -c '
import sys, velard_server as vs
ring = vs.Keyring()
ring.add_pem(open("rsa.pem", "rb").read(), "k")
with ring.open(sys.argv[1], {"algorithm": "rsa-pkcs1", "plaintext-convert-type": "anti-replay-colon",
                             "anti-replay-type": "random", "key": "k"}) as o:
    assert o.factor == sys.argv[2], o.factor
    assert o.password == sys.argv[3].encode(), "password differs"
print("module", vs.__file__, "library", vs.version())
' "$cipher" "$factor" "$password"

step "a C program builds with pkg-config --cflags --libs velard-server" sh -c \
  'cc -Wall -Wextra -Werror -o open_cipher open_cipher.c $(pkg-config --cflags --libs velard-server)'
step "the C program opens the cipher text" sh -c '
  out=$(./open_cipher rsa.pem "$1" "$2") || exit 1
  echo "$out" | grep -qxF "factor $3" || { echo "$out"; exit 1; }
  echo "$out" | grep -qxF "password $4" || { echo "$out"; exit 1; }' _ "$options" "$cipher" "$factor" "$password"

step "velard-decrypt opens the cipher text" sh -c '
  out=$(velard-decrypt --key rsa.pem --algorithm rsa-pkcs1 --convert anti-replay-colon \
        --anti-replay-type random "$1") || { echo "$out"; exit 1; }
  echo "$out" | grep -qF "$2" || { echo "$out"; exit 1; }' _ "$cipher" "$password"

step "velard-browser starts" sh -c 'velard-browser --help | head -1 | grep -q velard-browser'
step "velard-browser runs a page with the installed extension" sh -c '
  printf "<!DOCTYPE html><title>t</title><p>installed</p>" > page.html
  out=$(xvfb-run -a velard-browser --timeout 60 --eval "typeof QnVelard.initinput" page.html 2>&1) ||
    { echo "$out"; exit 1; }
  echo "$out" | grep -qx "function" || { echo "$out"; exit 1; }'
step "the libraries resolve" sh -c '
  for f in $(command -v velard-browser velard-decrypt) $(dpkg -L velard-browser velard-server python3-velard-server | grep "\.so"); do
    [ -f "$f" ] || continue
    if ldd "$f" | grep -q "not found"; then echo "$f:"; ldd "$f" | grep "not found"; exit 1; fi
  done'
exit $failed
CHECK
chmod +x "$ROOTFS/root/run.sh"

say "installing $(cd "$PACKAGES" && echo *.deb) into a fresh Debian 12 chroot"
set +e
unshare -m --propagation private sh -c "
  mount -t proc proc '$ROOTFS/proc' && mount --rbind /dev '$ROOTFS/dev' && mount --rbind /sys '$ROOTFS/sys' &&
  mount -t tmpfs tmpfs '$ROOTFS/tmp' && chroot '$ROOTFS' /root/run.sh"
code=$?
set -e
if [ $code -eq 0 ]; then
  rm -rf "$ROOTFS"
  say "PASS"
else
  say "FAIL (chroot kept in $ROOTFS)"
fi
exit $code
