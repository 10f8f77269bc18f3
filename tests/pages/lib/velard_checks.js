// Checks shared by the velard_*.js pages. A page pulls this file in with a
// line "//#include lib/velard_checks.js"; tests/CMakeLists.txt runs the page
// with the file put in front of it (each page is one script).

var T = (function () {
  var steps = [];
  var done = 0;  // steps run so far
  var testName = "";
  function show(v) {
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  function fail(what) {
    console.log("FAIL " + testName + ": " + what);
    throw new Error(testName + ": " + what);
  }
  function eq(actual, expected, what) {
    if (actual !== expected) fail(what + ": expected " + show(expected) + ", got " + show(actual));
  }
  return {
    eq: eq,
    ok: function (cond, what) { if (!cond) fail(what); },
    // throws runs fn and expects an exception with exactly this message.
    throws: function (fn, message, what) {
      var thrown = null;
      try { fn(); } catch (e) { thrown = e; }
      if (thrown === null) fail(what + ": no exception");
      eq(thrown.message, message, what);
    },
    // result checks a {retval, errorcode, errormsg} object, keys in order.
    result: function (r, retval, errorcode, errormsg, what) {
      if (typeof r !== "object" || r === null) fail(what + ": not an object: " + show(r));
      eq(Object.keys(r).join(","), "retval,errorcode,errormsg", what + " keys");
      eq(r.retval, retval, what + " retval");
      eq(r.errorcode, errorcode, what + " errorcode");
      eq(r.errormsg, errormsg, what + " errormsg");
    },
    // step queues fn; run calls the steps in order, each in its own task, so
    // that the events posted by one step are delivered before the next.
    step: function (fn) { steps.push(fn); },
    run: function (name) {
      testName = name;
      function next() {
        if (done === steps.length) { console.log("PASS " + testName); return; }
        steps[done++]();
        setTimeout(next, 0);
      }
      next();
    },
    // finished (run by --eval after the page) fails unless every step ran.
    finished: function () {
      if (done !== steps.length) fail("only " + done + " of " + steps.length + " steps ran");
      return "all " + done + " steps ran";
    }
  };
})();

// Picture positions whose key does not depend on the layout.
var KEYS = {
  slot0: [85, 75],        // row 1, column 1: some variable key
  slot1: [155, 75],       // row 1, column 2: another one
  gap: [75, 75],          // the gap left of slot 0: no key
  backspace: [1000, 100],
  closeKey: [1000, 30],   // function keys other than delete: no key
  // symbol(c): the fixed key in row 0, column c: "!@#$%^&*()-+_=".charAt(c)
  symbol: function (c) { return [11 + 70 * c, 11]; }
};
function press(input, kbd, type, pos) {
  return input.setInputPosition(kbd, type, pos[0], pos[1]);
}
