#!/bin/sh
# hostile_rss.sh BROWSER_SHELL RENDER_HOST PAGE LIMIT_KB
# Memory under a hostile page stays bounded: render-host's resident size is
# read from /proc after three warm-up rounds of the page's random calls (5000
# calls each; caches, the script heap and the allocator's arenas reach their
# working size) and again after six more rounds; it may not grow by more
# than LIMIT_KB.
# The page holds the render thread still at each mark (hostileMark) while
# the size is read.
set -eu
shell=$1 render_host=$2 page=$3 limit=$4
dir=$(mktemp -d /tmp/velard-rss-XXXXXX)
trap 'rm -rf "$dir"' EXIT
# A fixed mmap threshold keeps glibc from moving its threshold up after the
# page's 1 MB strings, which would leave such blocks in the heap and make the
# resident size follow fragmentation rather than what is live. The script
# engine's JIT is off: its code memory grows by several MB as more of the
# page's functions reach the optimising tiers (bounded by the engine's
# executable pool, not by what the page keeps), which would hide a leak of
# ours behind it. Its collector marks on the render thread alone (no
# concurrent marking), so on a loaded machine the heap at a mark does not
# depend on how far a marking thread got.
printf '#!/bin/sh\necho $$ > "%s/pid"\nJSC_useJIT=0 JSC_useConcurrentGC=0 GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 exec "%s" "$@"\n' \
  "$dir" "$render_host" > "$dir/render-host"
chmod +x "$dir/render-host"

{
  status=0
  "$shell" --render-host "$dir/render-host" --timeout 240 \
    --eval 'hostileRound(1)' --eval 'hostileRound(2)' --eval 'hostileRound(3)' \
    --eval 'hostileMark("warm")' \
    --eval 'hostileRound(4)' --eval 'hostileRound(5)' --eval 'hostileRound(6)' \
    --eval 'hostileRound(7)' --eval 'hostileRound(8)' --eval 'hostileRound(9)' \
    --eval 'hostileMark("end")' "$page" || status=$?
  echo "$status" > "$dir/status"
} | while IFS= read -r line; do
  case "$line" in
    "hostile-mark "*)
      rss=$(sed -n 's/^VmRSS:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$(cat "$dir/pid")/status")
      echo "${line#hostile-mark } $rss" >> "$dir/rss"
      echo "render-host VmRSS at ${line#hostile-mark }: $rss kB" ;;
    PASS*|FAIL*) echo "$line" ;;
  esac
done

if [ "$(cat "$dir/status")" -ne 0 ]; then
  echo "hostile_rss: browser-shell failed" >&2
  exit 1
fi
warm=$(sed -n 's/^warm //p' "$dir/rss")
end=$(sed -n 's/^end //p' "$dir/rss")
if [ -z "$warm" ] || [ -z "$end" ]; then
  echo "hostile_rss: the marks were not seen" >&2
  exit 1
fi
growth=$((end - warm))
echo "render-host grew by $growth kB over six rounds (limit $limit kB)"
if [ "$growth" -gt "$limit" ]; then
  echo "hostile_rss: render-host's memory grows under the hostile page" >&2
  exit 1
fi
