// browser-shell: --eval "greeting" --eval "[greeting, {n: 1}]" --eval "undefined" --eval "2 + 3"
// What browser-shell prints for a page, compared with shell_output.expected:
// console.log as it is, the other console levels marked, objects as JSON
// where they have a JSON form, and an --eval string result as its text.
var greeting = "hello \"page\"";
console.log("log", 1, true, null, {list: [1, "two"], nested: {ok: true}});
console.info("info");
console.warn("warn");
console.error("error", new Map().size);
console.debug("debug");
var cycle = {};
cycle.self = cycle;
console.log("no JSON form:", cycle, function named() {});
