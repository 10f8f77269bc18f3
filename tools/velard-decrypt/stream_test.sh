#!/bin/sh
# stream_test.sh VELARD_DECRYPT OPENSSL: velard-decrypt --stream answers one
# line per request, in order, a bad line with its error and the stream going
# on; the password's hex form only with --verbose.
set -eu
decrypt="$1"
openssl="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$openssl" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$dir/rsa.pem" 2>/dev/null
"$openssl" genpkey -algorithm SM2 -out "$dir/sm2.pem" 2>/dev/null
hex() { od -An -tx1 -v | tr -d ' \n'; }
"$openssl" pkey -in "$dir/rsa.pem" -pubout -out "$dir/rsa.pub"
rsa=$(printf '1712345:secret' | "$openssl" pkeyutl -encrypt -pubin -inkey "$dir/rsa.pub" | hex)
"$openssl" pkey -in "$dir/sm2.pem" -pubout -out "$dir/sm2.pub"
sm2=$(printf '1712345:s\\m"2' | "$openssl" pkeyutl -encrypt -pubin -inkey "$dir/sm2.pub" | hex)
# A block of the key's size that is no PKCS#1 padding.
junk=$(printf '%0512d' 7)
rsaopt='{"algorithm":"rsa-pkcs1","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","key":"rsa-2026"}'
sm2opt='{"algorithm":"sm2","cipher-format-type":"layer1_der_hex","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","key":"sm2"}'
badopt='{"algorithm":"rsa-pkcs1","plaintext-convert-type":"anti-replay","key":"rsa-2026"}'
cat >"$dir/requests" <<END
{"id": 1, "cipher_text": "$rsa", "options": $rsaopt}
this is not JSON

{"id": 3, "cipher_text": "$rsa", "options": {"algorithm": "rsa-pkcs1", "key": "rsa-2025"}}
{"id": 4, "cipher_text": "$junk", "options": $badopt}
{"id": [5], "options": $rsaopt}
{"id": "b", "cipher_text": "$sm2", "options": $sm2opt}
END

"$decrypt" --stream --key "rsa-2026=$dir/rsa.pem" --key "sm2=$dir/sm2.pem" \
  <"$dir/requests" >"$dir/answers" || fail "exit status $?"
"$decrypt" --stream --verbose --key "rsa-2026=$dir/rsa.pem" --key "sm2=$dir/sm2.pem" \
  <"$dir/requests" >"$dir/verbose" || fail "verbose: exit status $?"

python3 - "$dir/answers" "$dir/verbose" <<'END' || fail "answers: see above"
import json, sys
answers = [json.loads(l) for l in open(sys.argv[1])]
verbose = [json.loads(l) for l in open(sys.argv[2])]
def check(cond, what):
    if not cond:
        print("FAIL:", what, answers)
        sys.exit(1)
check(len(answers) == 6, "six answers for six requests (the blank line skipped)")
check([a["id"] for a in answers] == [1, None, 3, 4, [5], "b"], "answers in order, with their ids")
check(answers[0]["ok"] and answers[0]["fields"] == {"factor": "1712345", "password": "secret"},
      "the RSA text opens")
check(not answers[1]["ok"] and answers[1]["error"], "a line that is not JSON gets an error")
check(not answers[2]["ok"] and answers[2]["code"] == 6, "an unknown key id")
check(not answers[3]["ok"] and answers[3]["error"] ==
      "the cipher text cannot be opened with this key", "a padding defect: the one text")
check(not answers[4]["ok"] and "cipher_text" in answers[4]["error"], "no cipher text")
check(answers[5]["ok"] and answers[5]["fields"]["password"] == 's\\m"2', "the SM2 text opens")
check(all("plaintext_hex" not in a for a in answers), "no plaintext_hex without --verbose")
check(verbose[0]["plaintext_hex"] == "313731323334353A736563726574", "plaintext_hex with --verbose")
check(verbose[3]["error"].startswith("the cipher text cannot be opened with this key ("),
      "--verbose names the check")
END

# A key not given as ID=FILE is a usage error.
if "$decrypt" --stream --key "$dir/rsa.pem" </dev/null >/dev/null 2>"$dir/err"; then
  fail "--key FILE accepted in --stream mode"
fi
grep -q 'ID=FILE' "$dir/err" || fail "the usage error does not say ID=FILE: $(cat "$dir/err")"
echo "ok"
