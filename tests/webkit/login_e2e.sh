#!/bin/sh
# login_e2e.sh VELARD_BROWSER VELARD_DECRYPT LOGIN_HTML WORK_DIR: the user
# types a password into examples/login.html with real clicks and confirms;
# the server side (velard-decrypt) opens the cipher text the page shows with
# the private key and must find the anti-replay factor and the password, for
# an RSA PKCS#1 and an SM2 configuration. Run under its own X server.
set -u
browser=$1 decrypt=$2 page=$3 work=$4
password='R0ute:66>Zed'
factor=f4c70e91
rm -rf "$work" && mkdir -p "$work" || exit 1
fail() { echo "FAIL $*"; status=1; }
status=0

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.pem" 2>/dev/null &&
  openssl genpkey -algorithm SM2 -out "$work/sm2.pem" 2>/dev/null || { echo "FAIL openssl made no keys"; exit 1; }
modulus=$(openssl rsa -in "$work/rsa.pem" -noout -modulus) && modulus=${modulus#Modulus=}
point=$(openssl pkey -in "$work/sm2.pem" -pubout -outform DER | tail -c 64 | od -An -v -tx1 | tr -d ' \n' |
        tr a-f A-F)
point="$(printf %s "$point" | cut -c1-64),$(printf %s "$point" | cut -c65-128)"

# config NAME SOURCE QUERY DECRYPT-OPTIONS...: the password reaches the
# browser through SOURCE (- standard input, fd:3 another descriptor), never
# on its command line.
config() {
  name=$1 source=$2 query=$3
  shift 3
  out=$(printf '%s\n' "$password" |
        "$browser" --timeout 60 --user-types "password=$source" --user-confirms \
          --eval "document.getElementById('cipher')?.textContent ?? 'no cipher text shown'" \
          "file://$page?$query&factor=$factor" 2>"$work/$name.err" 3<&0)
  rc=$?
  cipher=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$rc" != 0 ] || [ -z "$cipher" ] || [ "$cipher" = "no cipher text shown" ]; then
    fail "$name: the page gave no cipher text (status $rc): $(cat "$work/$name.err")"
    return
  fi
  report=$(printf '%s' "$cipher" | "$decrypt" "$@" 2>&1) || { fail "$name: velard-decrypt: $report"; return; }
  printf '%s\n' "$report" | grep -qxF "fields.factor: $factor" || fail "$name: factor not found: $report"
  printf '%s\n' "$report" | grep -qxF "fields.password: $password" || fail "$name: password not recovered"
  [ "$status" = 0 ] && echo "PASS $name: typed with real clicks, recovered by the server side"
}

config rsa-pkcs1 - "algorithm=rsa-pkcs1&convert=anti-replay-colon&format=layer1_raw_hex&key1-type=rsa-modulus-hex&key1=$modulus" \
  --key "$work/rsa.pem" --algorithm rsa-pkcs1 --convert anti-replay-colon --anti-replay-type random
config sm2 fd:3 "algorithm=sm2&convert=anti-replay-colon&format=layer1_der_hex&key1-type=sm2-hex&key1=$point" \
  --key "$work/sm2.pem" --algorithm sm2 --cipher-format layer1_der_hex --convert anti-replay-colon \
  --anti-replay-type random
exit "$status"
