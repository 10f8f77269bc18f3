// browser-shell: --eval "T.finished()"
// getSoftKeyboard and setInputPosition from a page: the keyboard object, the
// argument forms of a click, and the keyboard's life across inputs.

//#include lib/velard_checks.js

T.step(function () {
  var input = QnVelard.initinput("kbd", {});
  var r = input.getSoftKeyboard();
  T.eq(Object.keys(r).join(","), "retval,errorcode,errormsg", "result keys");
  T.eq(r.errorcode, "", "errorcode");
  T.eq(r.errormsg, "", "errormsg");
  var k = r.retval;
  T.eq(typeof k, "object", "retval is an object");
  T.eq(Object.keys(k).join(","), "kbdid,lower,upper", "keyboard keys in order");
  T.eq(typeof k.kbdid, "number", "kbdid is a number");
  T.ok(k.kbdid >= 0 && k.kbdid < 100 && k.kbdid % 1 === 0, "kbdid 0 to 99: " + k.kbdid);
  // Base64 of a PNG file starts with the encoded signature.
  T.ok(/^iVBORw0KGgo[A-Za-z0-9+\/]*={0,2}$/.test(k.lower), "lower is base64 PNG");
  T.ok(/^iVBORw0KGgo[A-Za-z0-9+\/]*={0,2}$/.test(k.upper), "upper is base64 PNG");
  T.ok(k.lower !== k.upper, "two different pictures");

  // Arguments are ignored; every call draws a new keyboard id (at random:
  // ten calls giving one id would happen once in 10^18).
  var ids = {};
  var distinct = 0;
  for (var i = 0; i < 10; ++i) {
    var id = input.getSoftKeyboard("ignored", 1, 2).retval.kbdid;
    if (!ids[id]) { ids[id] = true; ++distinct; }
  }
  T.ok(distinct > 1, "new keyboard ids are drawn");
  input.uninst();
});

T.step(function () {
  var input = QnVelard.initinput("clicks", {});
  var kbd = input.getSoftKeyboard().retval.kbdid;
  var ok = function (r, what) { T.result(r, "true", "", "", what); };
  var refused = function (r, what) { T.result(r, "false", "E:1000", "", what); };

  ok(press(input, kbd, "lower", KEYS.slot0), "a variable key, lower case");
  ok(press(input, kbd, "upper", KEYS.slot0), "a variable key, upper case");
  T.eq(input.getLength(), 2, "two characters");
  ok(press(input, kbd, "lower", KEYS.backspace), "backspace");
  T.eq(input.getLength(), 1, "backspace deletes one");
  refused(press(input, kbd, "lower", KEYS.gap), "the gap of a cell");
  refused(press(input, kbd, "lower", KEYS.closeKey), "the close key");
  refused(press(input, kbd, "lower", [1000, 150]), "the case-switch key");
  refused(press(input, kbd, "lower", [15, 191]), "the blank at row 3, column 0");
  refused(press(input, kbd, "lower", [-5, 75]), "a negative position");
  refused(press(input, kbd, "lower", [85, 305]), "below the keys");
  T.eq(input.getLength(), 1, "refused clicks change nothing");
  // A keyboard id without layout (ids are 0 to 99).
  refused(press(input, 100, "lower", KEYS.slot0), "keyboard 100");
  refused(press(input, -1, "lower", KEYS.slot0), "keyboard -1");

  // Coordinates and keyboard id as strings: their leading integer.
  ok(input.setInputPosition(String(kbd), "lower", "85", "80"), "strings \"85\", \"80\"");
  ok(input.setInputPosition(" " + kbd + "px", "lower", " 85.9", "80abc"), "leading integers");
  T.eq(input.getLength(), 3, "string positions press keys");
  refused(input.setInputPosition(kbd, "lower", "x85", "80"), "a string without digits is 0");
  // A finite number is taken by its integer part, toward zero, as a page gets
  // it from a picture shown at any but its natural size.
  ok(input.setInputPosition(kbd, "lower", 85.5, 80.99), "non-integral x and y");
  ok(input.setInputPosition(kbd + 0.7, "lower", 85, 80), "non-integral keyboard id");
  T.eq(input.getLength(), 5, "non-integral positions press keys");
  // Toward zero: -0.9 is 0, (0, 80) is in the gap of column 0; the others are 0 too.
  var zeros = [-0.9, NaN, Infinity, -Infinity, true];
  for (var z = 0; z < zeros.length; ++z) {
    refused(input.setInputPosition(kbd, "lower", zeros[z], 80), "x " + String(zeros[z]));
  }

  // Case: only the string "upper" selects the upper-case layout. The symbol
  // keys are the same in both, so every form presses them.
  var forms = ["upper", "lower", "UPPER", 1, null, undefined];
  for (var i = 0; i < forms.length; ++i) {
    ok(input.setInputPosition(kbd, forms[i], 11, 11), "case " + String(forms[i]));
  }
  T.eq(input.getLength(), 11, "every case form is accepted");

  // Other argument counts click (0, 0) on keyboard 0 in lower case: no key.
  refused(input.setInputPosition(kbd, "lower", 85), "three arguments");
  refused(input.setInputPosition(kbd, "lower", 85, 75, 1), "five arguments");
  refused(input.setInputPosition(), "no arguments");
  T.eq(input.getLength(), 11, "wrong counts press nothing");
  input.uninst();
});

T.step(function () {
  // The keyboard is shared: uninst of any input drops it for every input.
  var a = QnVelard.initinput("A", {});
  var b = QnVelard.initinput("B", {});
  var kbd = b.getSoftKeyboard().retval.kbdid;
  T.result(press(a, kbd, "lower", KEYS.slot0), "true", "", "", "A uses B's keyboard");
  a.uninst();
  T.result(press(b, kbd, "lower", KEYS.slot0), "false", "E:1000", "", "B after uninst of A");
  T.result(press(b, kbd, "lower", KEYS.backspace), "false", "E:1000", "", "even backspace");
  var next = b.getSoftKeyboard().retval.kbdid;
  T.result(press(b, next, "lower", KEYS.slot0), "true", "", "", "B with a new keyboard");
  // An input that never existed: the key is found but there is no protector.
  var ghost = QnVelard.initinput("C", {});
  ghost.uninst();
  next = b.getSoftKeyboard().retval.kbdid;
  T.result(press(ghost, next, "lower", KEYS.slot0), "false", "E:1000", "", "no protector");
  T.eq(b.getLength(), 1, "B kept its character");
  b.uninst();
});

T.run("velard_keyboard");
