#!/bin/sh
# page_signs_in.sh SERVER BROWSER: the service's own page in the real browser.
# A user types the account's password with real clicks and confirms: the
# page shows the signed-in account. Then a wrong password: the page shows the
# refusal. Then the change of password on the page (#change): both passwords
# typed on the keyboard; the new one signs in, the old one no longer.
# (Run on an X server of its own: tests/webkit/with-xvfb.sh.)
set -u
server="$1" browser="$2"
dir=$(mktemp -d) || exit 1
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL $*"; exit 1; }

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/rsa.pem" 2>/dev/null ||
  fail "no key"
settings="--database $dir/login.sqlite --argon2-ops 1 --argon2-memory 8"
# shellcheck disable=SC2086
printf 'Kite7:Harbor<42\n' | "$server" add-user demo.user $settings >/dev/null || fail "add-user"
# shellcheck disable=SC2086
"$server" --key "$dir/rsa.pem" $settings --port 0 --access-log off >"$dir/out" 2>&1 &
pid=$!
i=0
until grep -q 'serving ' "$dir/out"; do
  i=$((i + 1))
  [ "$i" -le 300 ] && kill -0 "$pid" 2>/dev/null || fail "the server did not start: $(cat "$dir/out")"
  sleep 0.1
done
url=$(sed -n 's/.*serving \(http[^ ]*\)\/ .*/\1/p' "$dir/out")

shown='signIn.then(() => document.querySelector("#signed-in:not([hidden]) h2, #message").textContent)'
# sign_in PASSWORD: what the page shows after confirming.
sign_in() {
  "$browser" --timeout 90 --user-types "password=$1" --user-confirms --eval "$shown" "$url/" 2>&1
}
out=$(sign_in 'Kite7:Harbor<42') || fail "the browser failed: $out"
case "$out" in *"Signed in as demo.user"*) ;; *) fail "not signed in: $out" ;; esac
out=$(sign_in 'not-the-one') || fail "the browser failed: $out"
case "$out" in *"Not signed in: wrong account or password"*) ;; *) fail "no refusal shown: $out" ;; esac
out=$("$browser" --timeout 90 --user-types 'current-password=Kite7:Harbor<42' \
        --user-types 'new-password=Other:Sail>9' --user-confirms --eval "$shown" "$url/#change" 2>&1) ||
  fail "the browser failed: $out"
case "$out" in *"The password of demo.user was changed."*) ;; *) fail "not changed: $out" ;; esac
out=$(sign_in 'Other:Sail>9') || fail "the browser failed: $out"
case "$out" in *"Signed in as demo.user"*) ;; *) fail "the new password does not sign in: $out" ;; esac
out=$(sign_in 'Kite7:Harbor<42') || fail "the browser failed: $out"
case "$out" in *"Not signed in"*) ;; *) fail "the old password still signs in: $out" ;; esac
echo "PASS the page signs in, shows a refusal and changes the password"
