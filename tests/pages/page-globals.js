// browser-shell: --eval "timersStarted()"
// The page globals a renderer offers: console and timers, run after the
// script that set them. The checks inside timers are counted: a last timer,
// after every other one of the page, fails unless each of them ran, and the
// --eval (answered after the timers due at once have run) fails when no
// timer ran at all, so that the last timer cannot go missing unnoticed.
function check(name, ok, detail) {
  console.log((ok ? "PASS " : "FAIL ") + name + (ok || !detail ? "" : ": " + detail));
}

var timerChecksSet = 0;
var timerChecksRun = 0;
// timerCheck(fn) is fn as a timer callback that must run before the end.
function timerCheck(fn) {
  ++timerChecksSet;
  return function() {
    ++timerChecksRun;
    fn.apply(this, arguments);
  };
}
function timersStarted() {
  check("timers ran before the --eval", timerChecksRun > 0, "none of " + timerChecksSet + " did");
  return "timers started";
}
var LAST_TIMER_MS = 20;  // the latest timer below

var order = [];
setTimeout(timerCheck(function(a, b) {
  order.push("timer " + a + b);
  check("timers run after the page script, with their arguments",
        order.join("|") === "script end|timer xy", order.join("|"));
}), 0, "x", "y");
var cancelled = setTimeout(function() { check("a cleared timer never runs", false); }, 5);
clearTimeout(cancelled);
setTimeout(timerCheck(function() {
  check("a later timer runs last", order.length === 2, order.join("|"));
}), LAST_TIMER_MS);
setTimeout(function() {
  check("every timer that checks something ran", timerChecksRun === timerChecksSet,
        timerChecksRun + " of " + timerChecksSet + " did");
}, LAST_TIMER_MS + 30);
check("console.log takes any values", (console.log("console line:", 1, true, null), true));
order.push("script end");
