#!/usr/bin/env bash
# demo.sh: the whole system end to end (run by ./dev demo, after the build).
#
#   examples/demo.sh [--password TEXT] [--window | --no-window]
#
# Opens examples/login.html in velard-browser (the real browser, with
# render-host inside its web process) once per server configuration, types
# TEXT (default below) with real mouse clicks on the keyboard picture the
# page shows, confirms, and shows what the server side (velard-decrypt)
# recovers from each cipher text. These runs happen on an X server of their
# own (xvfb-run -a), so they never take the mouse of a person's screen. The
# first run saves a screenshot of the page with its keyboard, next to the
# keyboard pictures as the screen showed them, in demo/pictures/. Then the
# user signs in for real: velard-login-server serves its page over HTTP on
# loopback, the password is typed and confirmed, the page shows the signed-in
# account, and a wrong password and a replay are refused. Then, with
# a display (or --window), the page stays open in a window for a person to
# type with the mouse; each confirmed cipher text is opened as it comes.
#
# Demo key pairs (RSA 2048, SM2) are made once in demo/ at the top of the
# repository, which git ignores; only their public halves reach the page.
# The typed password is shown on the terminal (it is a demo) but written to
# no file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="${VELARD_BUILD_DIR:-$ROOT/build}"
BROWSER="$BUILD/tools/velard-browser/velard-browser"
DECRYPT="$BUILD/tools/velard-decrypt/velard-decrypt"
PAGE="$ROOT/examples/login.html"
DEMO="$ROOT/demo"

PASSWORD='Kite7:Harbor<42'
WINDOW=auto

usage() { sed -n '4,4p' "$0" | sed 's/^# \{0,1\}//'; }
die() { echo "demo: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --password)
      [ $# -ge 2 ] || die "--password needs a text"
      PASSWORD="$2"; shift 2 ;;
    --window) WINDOW=yes; shift ;;
    --no-window) WINDOW=no; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[ -n "$PASSWORD" ] || die "the password is empty"
# The keyboard has every printable ASCII character but the space: the digits,
# the letters of both cases and 32 punctuation keys.
KEYBOARD_PUNCTUATION='!@#$%^&*()-+_=~{}|`[]\:;"'"'"'<,>.?/'
# Checked in a subshell of this one (no new program, so the password stands on
# no command line), with the C locale for the byte range.
if ! (LC_ALL=C; [[ "$PASSWORD" =~ ^[!-~]+$ ]]); then
  die "the password holds a character that is not on the keyboard (a space or a non-ASCII" \
      "character); the keyboard has the digits 0-9, the letters a-z and A-Z and" \
      "$KEYBOARD_PUNCTUATION"
fi
if [ "${#PASSWORD}" -gt 16 ]; then
  die "the password has ${#PASSWORD} characters; the page's inputs keep at most 16" \
      "(max-length in examples/login.html)"
fi
if [ "${#PASSWORD}" -lt 6 ]; then
  echo "demo: note: the page's inputs refuse fewer than 6 characters (min-length in" \
       "examples/login.html): watch the engine say so" >&2
fi
for program in "$BROWSER" "$DECRYPT"; do
  [ -x "$program" ] || die "$program is missing: build first (./dev build)"
done
command -v openssl >/dev/null || die "openssl is missing (./dev setup installs it)"
command -v xvfb-run >/dev/null || die "xvfb-run is missing (./dev setup installs it)"
[ "$WINDOW" = auto ] && { [ -n "${DISPLAY:-}" ] && WINDOW=yes || WINDOW=no; }
[ "$WINDOW" = yes ] && [ -z "${DISPLAY:-}" ] && die "--window needs a display (DISPLAY is not set)"

# --- the servers' key pairs, made once --------------------------------------
mkdir -p "$DEMO"
chmod 700 "$DEMO"
make_key() {  # make_key FILE ALGORITHM [OPTIONS...]
  local file="$1"; shift
  [ -s "$DEMO/$file" ] && return 0
  (umask 077 && openssl genpkey -algorithm "$@" -out "$DEMO/$file" 2>/dev/null) ||
    die "openssl could not make $DEMO/$file"
  echo "made the demo key pair demo/$file"
}
make_key rsa.pem RSA -pkeyopt rsa_keygen_bits:2048
make_key sm2.pem SM2
make_key sm2-layer2.pem SM2

# The public halves, in the forms the page hands to setPublicKey.
rsa_modulus() {
  local line
  line="$(openssl rsa -in "$DEMO/rsa.pem" -noout -modulus 2>/dev/null)" || die "cannot read demo/rsa.pem"
  echo "${line#Modulus=}"
}
sm2_point() {  # "X,Y" of the public point 04 || X || Y (the last 65 bytes of the SPKI)
  local hex
  hex="$(openssl pkey -in "$DEMO/$1" -pubout -outform DER 2>/dev/null | tail -c 65 | od -An -v -tx1 |
         tr -d ' \n' | tr a-f A-F)" || die "cannot read demo/$1"
  [ "${#hex}" -eq 130 ] && [ "${hex:0:2}" = 04 ] || die "demo/$1 holds no SM2 public point"
  echo "${hex:2:64},${hex:66:64}"
}
# The address of login.html for one configuration: its keys and layouts.
page_url() {  # page_url ALGORITHM CONVERT FORMAT KEY1-TYPE KEY1 [KEY2-TYPE KEY2]
  local url="file://$PAGE?algorithm=$1&convert=$2&format=$3&key1-type=$4&key1=$5"
  [ $# -ge 7 ] && url="$url&key2-type=$6&key2=$7"
  echo "$url"
}
RSA_MODULUS="$(rsa_modulus)"
SM2_POINT="$(sm2_point sm2.pem)"
SM2_LAYER2_POINT="$(sm2_point sm2-layer2.pem)"

# The configurations, by the name the server side knows them by: the page's
# options, then how velard-decrypt opens them (relative to the top of the
# repository).
CONFIG_NAMES=(rsa-pkcs1 rsa-rc4 sm2 sm2_with_sm2)
declare -A CONFIG_URL=(
  [rsa-pkcs1]="$(page_url rsa-pkcs1 anti-replay-colon layer1_raw_hex rsa-modulus-hex "$RSA_MODULUS")"
  [rsa-rc4]="$(page_url rsa-rc4 none layer1_raw_hex rsa-modulus-hex "$RSA_MODULUS")"
  [sm2]="$(page_url sm2 anti-replay-colon layer1_der_hex sm2-hex "$SM2_POINT")"
  [sm2_with_sm2]="$(page_url sm2_with_sm2 none layer1_raw_hex sm2-hex "$SM2_POINT" sm2-hex "$SM2_LAYER2_POINT")"
)
declare -A SERVER_ARGS=(
  [rsa-rc4]="--key demo/rsa.pem --algorithm rsa-rc4 --anti-replay-type random"
  [rsa-pkcs1]="--key demo/rsa.pem --algorithm rsa-pkcs1 --convert anti-replay-colon --anti-replay-type random"
  [sm2]="--key demo/sm2.pem --algorithm sm2 --cipher-format layer1_der_hex --convert anti-replay-colon --anti-replay-type random"
  [sm2_with_sm2]="--key demo/sm2.pem --key2 demo/sm2-layer2.pem --algorithm sm2_with_sm2 --convert none --anti-replay-type random"
)
BROWSER_ARGS=(--version 3.2.1 --sn QN-DEMO-0001 --timeout 120)

# recover NAME CIPHER: what the server side finds; true when it is the
# typed password.
recover() {
  local name="$1" cipher="$2" report field recovered="" found=0
  echo "-- $name: velard-decrypt ${SERVER_ARGS[$name]}"
  # shellcheck disable=SC2086
  if ! report="$(printf '%s' "$cipher" | "$DECRYPT" ${SERVER_ARGS[$name]} 2>&1)"; then
    echo "   velard-decrypt failed: $report"
    return 1
  fi
  while IFS= read -r field; do
    echo "   $field"
    if [[ "$field" == "fields.password: "* ]]; then
      recovered="${field#fields.password: }"
      recovered="${recovered//\\\\/\\}"  # the report writes a backslash as two
      found=1
    fi
  done < <(printf '%s\n' "$report")
  if [ "$found" = 1 ] && [ "$recovered" = "$PASSWORD" ]; then
    echo "   => recovered password equals the typed one"
    return 0
  fi
  echo "   => the recovered password DIFFERS from the typed one"
  return 1
}

# --- the user types, once per configuration ------------------------------------

# type_in_browser NAME [BROWSER OPTIONS...]: opens the page of configuration
# NAME in velard-browser on an X server of its own, types the password with
# real clicks and confirms. Sets CIPHER[NAME] (the cipher text the page
# sent) and SHOWN[NAME] (what the page shows in its result area, such as why
# the engine refused the password); true when the browser ran through. The
# password reaches the browser on its standard input, never on a command
# line (any local user reads those).
type_in_browser() {
  local name="$1" line status=""
  shift
  while IFS= read -r line; do
    case "$line" in
      "cipher text ("*"): "*)
        CIPHER[$name]="${line#*): }"
        echo "  page | $line" ;;
      "page shows: "*)
        SHOWN[$name]="${line#page shows: }"
        echo "  page | $line" ;;
      "velard-browser-status "*) status="${line#velard-browser-status }" ;;
      "velard-browser: running as root"*)  # said once, not in every configuration
        [ "$ROOT_NOTED" = 1 ] || echo "  page | $line"
        ROOT_NOTED=1 ;;
      "") ;;
      *) echo "  page | $line" ;;
    esac
  done < <(set +e; printf '%s\n' "$PASSWORD" |
             xvfb-run -a "$BROWSER" "${BROWSER_ARGS[@]}" "$@" --user-types "password=-" \
               --user-confirms --eval "$SHOWN_EVAL" "${CONFIG_URL[$name]}&factor=$FACTOR" 2>&1
           echo "velard-browser-status ${PIPESTATUS[1]}")
  if [ "$status" != 0 ]; then
    echo "demo: velard-browser failed (status $status) for the configuration $name:" \
         "${SERVER_ARGS[$name]}; see above" >&2
    return 1
  fi
}
# What the page shows in its result area once the user confirmed.
SHOWN_EVAL="'page shows: ' + (document.getElementById('result')?.textContent.trim() || '(nothing)')"

# user_types_every_configuration: one browser run per configuration; the
# first saves a screenshot and the keyboard pictures.
user_types_every_configuration() {
  local name extra
  mkdir -p "$PICTURES"
  echo "== The page: examples/login.html in velard-browser, with the demo's public keys"
  echo "== The user types with real clicks: $PASSWORD"
  echo "== The server's anti-replay factor: $FACTOR"
  for name in "${CONFIG_NAMES[@]}"; do
    echo
    echo "== $name"
    extra=()
    if [ "$name" = "${CONFIG_NAMES[0]}" ]; then
      extra=(--screenshot "$PICTURES/login-page.png" --save-pictures "$PICTURES")
    fi
    type_in_browser "$name" "${extra[@]}" || exit 1
  done
  echo
  echo "== Saved: $PICTURES/login-page.png (the page with its keyboard), and the keyboard"
  echo "   pictures as the screen showed them: $PICTURES/lower.png, $PICTURES/upper.png"
}

# server_opens_every_cipher_text: velard-decrypt on each cipher text; exits
# 1 unless every recovered password equals the typed one.
server_opens_every_cipher_text() {
  local name all_equal=1
  echo
  echo "== The server side (velard-decrypt) opens each cipher text"
  for name in "${CONFIG_NAMES[@]}"; do
    if [ -z "${CIPHER[$name]:-}" ]; then
      echo "-- $name: no cipher text from the page; it shows: ${SHOWN[$name]:-(nothing)}"
      all_equal=0
      continue
    fi
    recover "$name" "${CIPHER[$name]}" || all_equal=0
  done
  echo
  if [ "$all_equal" = 1 ]; then
    echo "RESULT: every recovered password equals the typed password (${#CONFIG_NAMES[@]} configurations)"
  else
    echo "RESULT: NOT every recovered password equals the typed password"
    exit 1
  fi
}

# a_person_types: with a display, the page stays open for a person to type
# with the mouse; each confirmed cipher text is opened as it comes.
a_person_types() {
  local line report
  [ "$WINDOW" = yes ] || return 0
  echo
  echo "== The page stays open: click the password field, type on the keyboard with the"
  echo "   mouse and press Confirm; each cipher text is opened here (close the window to end)."
  PASSWORD=""  # the person's own password is not compared with anything
  "$BROWSER" "${BROWSER_ARGS[@]}" --timeout 0 --window "${CONFIG_URL[rsa-pkcs1]}&factor=$FACTOR" 2>/dev/null |
    while IFS= read -r line; do
      echo "  page | $line"
      if [[ "$line" == "cipher text ("*"): "* ]]; then
        # shellcheck disable=SC2086
        report="$(printf '%s' "${line#*): }" | "$DECRYPT" ${SERVER_ARGS[rsa-pkcs1]} 2>&1)" || true
        printf '%s\n' "$report" | sed 's/^/   /'
      fi
    done
}

# the_user_signs_in: the real login. velard-login-server on a free loopback
# port (its SQLite file demo/login.sqlite, the demo's RSA key) serves its own
# page; the demo account gets the password; velard-browser opens the page
# over HTTP, types the password with real clicks and confirms, and the page
# shows the signed-in account (demo/pictures/signed-in.png). Then, from the
# terminal, a wrong password is refused and the page's own post sent again
# is refused as a replay. Exits 1 when any of these goes otherwise.
the_user_signs_in() {
  local server="$BUILD/login-server/velard-login-server"
  local client="$BUILD/login-server/client/velard-login-client"
  local program line url="" shown="" posted="" status="" answer i
  for program in "$server" "$client"; do
    [ -x "$program" ] || die "$program is missing: build first (./dev build)"
  done
  echo
  echo "== The real login: velard-login-server on loopback, its page in velard-browser"
  local settings=(--key "$DEMO/rsa.pem" --database "$DEMO/login.sqlite")
  # The account's password comes on standard input; a second run gives the
  # existing account the password of this run.
  { printf '%s\n' "$PASSWORD" | "$server" add-user demo.user "${settings[@]}" 2>/dev/null ||
      printf '%s\n' "$PASSWORD" | "$server" set-password demo.user "${settings[@]}"; } |
    sed 's/^velard-login-server: /  /'
  [ "${PIPESTATUS[0]}" = 0 ] || die "cannot give the demo account its password"
  "$server" "${settings[@]}" --listen 127.0.0.1 --port 0 >"$DEMO/login-server.out" \
    2>"$DEMO/login-server.log" &
  LOGIN_SERVER_PID=$!
  trap 'kill "$LOGIN_SERVER_PID" 2>/dev/null' EXIT
  for i in $(seq 100); do
    url="$(sed -n 's/.*serving \(http[^ ]*\)\/ .*/\1/p' "$DEMO/login-server.out")"
    [ -n "$url" ] && break
    kill -0 "$LOGIN_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || die "velard-login-server did not start: $(cat "$DEMO/login-server.log")"
  echo "  $(head -n 1 "$DEMO/login-server.out" | sed 's/^velard-login-server: //')"
  echo "== The user types the password of demo.user with real clicks on $url/ and confirms"
  while IFS= read -r line; do
    case "$line" in
      "page shows: "*) shown="${line#page shows: }"; echo "  page | $line" ;;
      "posted: "*) posted="${line#posted: }" ;;
      "velard-browser-status "*) status="${line#velard-browser-status }" ;;
      "velard-browser: running as root"*|"") ;;
      *) echo "  page | $line" ;;
    esac
  done < <(set +e; printf '%s\n' "$PASSWORD" |
             xvfb-run -a "$BROWSER" "${BROWSER_ARGS[@]}" --user-types "password=-" --user-confirms \
               --eval "signIn.then(() => 'page shows: ' + document.querySelector('#signed-in:not([hidden]) h2, #message').textContent)" \
               --eval "'posted: ' + JSON.stringify(window.posted)" \
               --screenshot "$PICTURES/signed-in.png" "$url/" 2>&1
           echo "velard-browser-status ${PIPESTATUS[1]}")
  [ "$status" = 0 ] || die "velard-browser failed on the login server's page (status $status)"
  sed 's/^velard-login-server: /  server | /' "$DEMO/login-server.log"
  [ "$shown" = "Signed in as demo.user" ] || die "the page did not sign in: ${shown:-(nothing shown)}"
  echo "== Saved: $PICTURES/signed-in.png (the page after signing in)"

  echo "== A wrong password, typed as a page would (velard-login-client encrypts like the page):"
  answer="$(printf 'Wrong-Guess-7\n' | "$client" "$url" login demo.user)" || answer="(no answer)"
  echo "  POST /api/login -> $answer"
  [[ "$answer" == "401 "*"wrong account or password"* ]] || die "the wrong password was not refused"
  echo "== The page's own post (account, cipher text, factor) sent again: a replay"
  answer="$(printf '%s' "$posted" | "$client" "$url" post /api/login -)" || answer="(no answer)"
  echo "  POST /api/login -> $answer"
  [[ "$answer" == "401 "*"already used"* ]] || die "the replay was not refused"
  kill "$LOGIN_SERVER_PID" 2>/dev/null
  wait "$LOGIN_SERVER_PID" 2>/dev/null || true
  trap - EXIT
  echo "RESULT: demo.user signed in once; the wrong password and the replay were refused"
}

FACTOR="$(openssl rand -hex 8)"
PICTURES="$DEMO/pictures"
declare -A CIPHER=() SHOWN=()
ROOT_NOTED=0
user_types_every_configuration
server_opens_every_cipher_text
the_user_signs_in
a_person_types
