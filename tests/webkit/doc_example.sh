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
# The message once the request has an answer: "Signing in..." stands until then.
settled_msg="new Promise((resolve) => { const settled = () => {
  const text = document.getElementById('msg').textContent;
  if (text === 'Signing in...') setTimeout(settled, 10); else resolve(text); }; settled(); })"
out=$("$browser" --timeout 60 --user-types 'pwd=Tr4velLight9' --user-confirms \
        --eval "document.getElementById('info').textContent" \
        --eval "$settled_msg" "$page") || {
  echo "FAIL the example page failed: $out"; exit 1; }
# The two results are the last lines that are not console lines (the failed
# request's console line may come after them).
results=$(printf '%s\n' "$out" | grep -v '^\[')
info=$(printf '%s\n' "$results" | tail -n 2 | head -n 1)
msg=$(printf '%s\n' "$results" | tail -n 1)
[ "$info" = "12 characters, strong" ] || { echo "FAIL length and strength shown: $info"; exit 1; }
case "$msg" in
  "Sent "*" characters of cipher text; no server answered."|"Signed in.") echo "PASS the example page: $msg" ;;
  *) echo "FAIL the example page did not send its cipher text: $msg"; exit 1 ;;
esac
