#!/bin/sh
# doc_example.sh VELARD_BROWSER PAGE_API_MD WORK_DIR: the complete example
# page of docs/page-api.md (the html block of its section 12) runs as it
# stands: a password typed with real clicks and confirmed is encrypted and
# sent. Run under its own X server.
set -u
browser=$1 doc=$2 work=$3
mkdir -p "$work" || exit 1
page="$work/example.html"
awk '/^## 12\. /{in12=1} in12 && /^```html/{take=1; next} take && /^```/{exit} take' "$doc" >"$page"
[ -s "$page" ] || { echo "FAIL no html block in section 12 of $doc"; exit 1; }
out=$("$browser" --timeout 60 --user-types 'pwd=Tr4velLight9' --user-confirms \
        --eval "document.getElementById('info').textContent" \
        --eval "document.getElementById('msg').textContent" "$page") || {
  echo "FAIL the example page failed: $out"; exit 1; }
info=$(printf '%s\n' "$out" | tail -n 2 | head -n 1)
msg=$(printf '%s\n' "$out" | tail -n 1)
[ "$info" = "12 characters, strong" ] || { echo "FAIL length and strength shown: $info"; exit 1; }
case "$msg" in
  "Sent "*" characters of cipher text; no server answered."|"Signed in.") echo "PASS the example page: $msg" ;;
  *) echo "FAIL the example page did not send its cipher text: $msg"; exit 1 ;;
esac
