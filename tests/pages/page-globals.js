// The page globals a renderer offers: console and timers, run after the
// script that set them.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}

var order = [];
setTimeout(function(a, b) {
  order.push("timer " + a + b);
  check("timers run after the page script, with their arguments",
        order.join("|") === "script end|timer xy", order.join("|"));
}, 0, "x", "y");
var cancelled = setTimeout(function() { check("a cleared timer never runs", false); }, 5);
clearTimeout(cancelled);
setTimeout(function() {
  check("a later timer runs last", order.length === 2, order.join("|"));
}, 20);
check("console.log takes any values", (console.log("console line:", 1, true, null), true));
order.push("script end");
