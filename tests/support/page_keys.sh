# page_keys.sh: sourced by the end-to-end scripts (sh). Key pairs for a
# test page and the server side's reading of what the page sent.

# make_page_keys OPENSSL DIR: writes DIR/rsa.pem (RSA 2048) and DIR/sm2.pem,
# and sets modulus (hexadecimal) and x, y (the SM2 point, 64 hexadecimal
# digits each) for the page.
make_page_keys() {
  "$1" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$2/rsa.pem" 2>/dev/null
  "$1" genpkey -algorithm SM2 -out "$2/sm2.pem" 2>/dev/null
  modulus=$("$1" rsa -in "$2/rsa.pem" -noout -modulus | sed 's/^Modulus=//')
  point=$("$1" pkey -in "$2/sm2.pem" -pubout -outform DER | tail -c 64 | od -An -tx1 -v |
          tr -d ' \n')
  x=$(printf '%s' "$point" | cut -c1-64)
  y=$(printf '%s' "$point" | cut -c65-128)
}

# open_page_cipher DECRYPT DIR ALGORITHM CIPHER: velard-decrypt's report of
# CIPHER (layout anti-replay-colon, random factor) under DIR's key for
# ALGORITHM (rsa-pkcs1 or sm2).
open_page_cipher() {
  key="$2/rsa.pem"
  [ "$3" = sm2 ] && key="$2/sm2.pem"
  "$1" --key "$key" --algorithm "$3" --convert anti-replay-colon --anti-replay-type random "$4"
}
