// browser-shell: --eval "T.finished()"
// QnVelard.initinput: the input object, its "id", argument forms and the
// options with their defaults.

//#include lib/velard_checks.js

var METHODS = ["uninst", "setFocus", "killFocus", "setPublicKey", "setAntiReplayFactor",
               "setAlgorithm", "setAccount", "setSalt", "clear", "verify", "getLength",
               "getDegree", "getValue", "getMeasureValue", "OnDegree", "getSoftKeyboard",
               "setInputPosition"];

// typeSymbols presses the first n fixed row-0 keys ("!@#$..."); returns the
// resulting length.
function typeSymbols(input, kbd, n) {
  for (var i = 0; i < n; ++i) press(input, kbd, "lower", KEYS.symbol(i % 14));
  return input.getLength();
}

T.step(function () {
  var input = QnVelard.initinput("pwd", {});
  T.ok(typeof input === "object" && input !== null, "initinput returns an object");
  T.eq(input.id, "pwd", "id reads the input id");
  input.id = "other";
  T.eq(input.id, "pwd", "assigning id changes nothing");
  T.eq(Object.keys(input).join(","), "id," + METHODS.join(","), "properties in order");
  for (var i = 0; i < METHODS.length; ++i) {
    T.eq(typeof input[METHODS[i]], "function", METHODS[i] + " is a function");
  }
  T.eq(input.getLength(), 0, "a new input is empty");
  T.eq(input.getDegree(), "empty", "a new input rates empty");
  input.uninst();
});

T.step(function () {
  // Ids must be strings; counts other than two are not handled.
  T.throws(function () { QnVelard.initinput(5, {}); }, "Invalid argument type", "numeric id");
  T.throws(function () { QnVelard.initinput(null, {}); }, "Invalid argument type", "null id");
  T.throws(function () { QnVelard.initinput({}, {}); }, "Invalid argument type", "object id");
  // The script wrapper always passes two parameters: a missing options
  // argument arrives as undefined and leaves the defaults.
  var one = QnVelard.initinput("only-id");
  T.eq(one.id, "only-id", "one argument is passed as two");
  T.eq(one.getDegree(), "empty", "defaults apply");
  var f = QnVelard.initinput;
  T.ok(typeof f("fn", {}) === "object", "the wrapper works without a receiver");
  f("fn", {}).uninst();
  QnVelard.initinput("only-id", null).uninst();
});

T.step(function () {
  // Defaults: max-length 20, min-length 6, accept [:print:]+.
  var input = QnVelard.initinput("defaults", null);
  var kbd = input.getSoftKeyboard().retval.kbdid;
  typeSymbols(input, kbd, 5);
  T.eq(input.verify(), -2, "5 characters are too short by default");
  typeSymbols(input, kbd, 1);
  T.eq(input.verify(), 0, "6 characters pass by default");
  T.eq(typeSymbols(input, kbd, 30), 20, "default max-length 20");

  // A number as option value is not taken; the string is.
  input = QnVelard.initinput("defaults", { "max-length": 16, "min-length": 2 });
  T.eq(input.getLength(), 0, "initinput again empties the input");
  T.eq(typeSymbols(input, kbd, 30), 20, "max-length 16 as number keeps 20");
  input = QnVelard.initinput("defaults", { "max-length": "16", "min-length": "2" });
  T.eq(typeSymbols(input, kbd, 30), 16, "max-length '16' is taken");
  input.clear();
  typeSymbols(input, kbd, 2);
  T.eq(input.verify(), 0, "min-length '2' is taken");

  // Empty strings keep the default; the number of a text is read leniently.
  input = QnVelard.initinput("defaults", { "max-length": "", "accept-regexp": "" });
  T.eq(typeSymbols(input, kbd, 30), 20, "empty max-length keeps 20");
  input = QnVelard.initinput("defaults", { "max-length": " 3 keys" });
  T.eq(typeSymbols(input, kbd, 30), 3, "max-length ' 3 keys' sets 3");

  // A non-object options value leaves every default.
  input = QnVelard.initinput("defaults", "max-length=3");
  T.eq(typeSymbols(input, kbd, 30), 20, "string options are ignored");

  // accept-regexp applies: symbols are not digits.
  input = QnVelard.initinput("defaults", { "accept-regexp": "[:digit:]+" });
  typeSymbols(input, kbd, 8);
  T.eq(input.verify(), -3, "symbols refused by a digits-only pattern");
  input.uninst();
});

T.step(function () {
  // The empty id is accepted but has no protector.
  var input = QnVelard.initinput("", {});
  T.eq(input.id, "", "empty id");
  T.eq(input.getLength(), 0, "empty id: length 0");
  T.throws(function () { input.getDegree(); }, "Invalid argument", "empty id: no degree");
  var kbd = input.getSoftKeyboard().retval.kbdid;
  T.result(press(input, kbd, "lower", KEYS.symbol(0)), "false", "E:1000", "",
           "empty id: key press refused");

  // Two objects of one id share their protector; ids are case-sensitive.
  var a = QnVelard.initinput("Shared", {});
  var b = QnVelard.initinput("Shared", {});
  var c = QnVelard.initinput("shared", {});
  kbd = a.getSoftKeyboard().retval.kbdid;
  press(a, kbd, "lower", KEYS.symbol(0));
  T.eq(b.getLength(), 1, "same id, same protector");
  T.eq(c.getLength(), 0, "other letter case, other input");
  a.uninst();
  T.eq(b.getLength(), 0, "uninst through one object removes the input for all");
  T.throws(function () { b.getDegree(); }, "Invalid argument", "removed input: no degree");
  c.uninst();
});

T.run("velard_initinput");
