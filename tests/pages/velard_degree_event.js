// browser-shell: --eval "T.finished()"
// The degree event: delivered after setInputPosition has returned and inside
// clear(), through one change detector per input.

//#include lib/velard_checks.js

var events = [];    // what the callbacks received, in arrival order
var expected = [];  // what they should receive, noted right after each press

// recorder returns a callback that notes each event as "who length degree".
// The callback's own exceptions are dropped by the handler, so a malformed
// event is noted as "BAD ..." and fails the next comparison instead.
function recorder(who) {
  return function (e) {
    try {
      T.eq(arguments.length, 1, who + ": one argument");
      T.eq(Object.keys(e).join(","), "event", who + ": outer keys");
      T.eq(Object.keys(e.event).join(","), "length,degree", who + ": inner keys");
      T.eq(typeof e.event.length, "number", who + ": length is a number");
      T.eq(typeof e.event.degree, "string", who + ": degree is a string");
      events.push(who + " " + e.event.length + " " + e.event.degree);
    } catch (failure) {
      events.push("BAD " + failure.message);
    }
  };
}
// pressKey presses a key on input and, when notify names a callback, notes
// the event that callback is due to receive.
function pressKey(input, pos, notify) {
  T.result(press(input, kbd, "lower", pos), "true", "", "", "press on " + input.id);
  if (notify) expected.push(notify + " " + input.getLength() + " " + input.getDegree());
}
function delivered(what) {
  T.eq(JSON.stringify(events), JSON.stringify(expected), what);
  events = [];
  expected = [];
}

var a, b, c, kbd;
var BANG = KEYS.symbol(0), AT = KEYS.symbol(1);

T.step(function () {
  a = QnVelard.initinput("evA", {});
  b = QnVelard.initinput("evB", {});
  c = QnVelard.initinput("evC", {});  // never subscribed
  kbd = a.getSoftKeyboard().retval.kbdid;
  T.eq(a.OnDegree(recorder("A")), undefined, "OnDegree has no value");
  b.OnDegree(recorder("B"));
  a.setFocus();
  pressKey(a, BANG, "A");
  T.eq(events.length, 0, "nothing delivered before setInputPosition has returned");
});

T.step(function () {
  delivered("the event of the first key, after the call");
  // Refused clicks, setters, keys and initinput raise nothing.
  T.result(press(a, kbd, "lower", KEYS.gap), "false", "E:1000", "", "gap");
  a.setAlgorithm("sm2");
  a.setAntiReplayFactor("1");
  a.setPublicKey({ type: "sm2-hex", value: "zz" }, null);
  a.verify();
  a.getValue();
  QnVelard.initinput("evOther", {}).uninst();
  kbd = a.getSoftKeyboard().retval.kbdid;
  // Two changes in one call sequence arrive in posting order.
  pressKey(a, AT, "A");
  pressKey(a, KEYS.backspace, "A");
});

T.step(function () {
  delivered("two events in posting order");
  // Backspace to empty changes length: an event; again on the empty input
  // nothing changes: none.
  pressKey(a, KEYS.backspace, "A");
  pressKey(a, KEYS.backspace);
});

T.step(function () {
  delivered("an unchanged length and degree post nothing");
  // killFocus resets the detector: (0, "empty") now differs from (0, "").
  a.killFocus();
  pressKey(a, KEYS.backspace, "A");
});

T.step(function () {
  delivered("after killFocus the same state is posted again");
  // One detector per input: B reaching the state A posted last posts
  // B's own event (what B sees says nothing of A's presses).
  pressKey(a, BANG, "A");
  pressKey(b, BANG, "B");
});

T.step(function () {
  delivered("B's press equal to A's last event posts B's event");
  // Presses on C (no subscription) call nothing and leave A's detector
  // alone; a press on B that changes nothing for B posts nothing, however
  // A moved meanwhile.
  b.clear();
  events = [];
  pressKey(c, BANG);
  pressKey(c, AT);
  pressKey(a, AT, "A");
  T.eq(a.getLength(), 2, "A has two characters");
  b.setFocus();
  pressKey(b, BANG, "B");
});

T.step(function () {
  delivered("C's presses moved no other input's detector");
  b.clear();
  events = [];
  pressKey(a, KEYS.backspace, "A");
  pressKey(b, KEYS.backspace, "B");  // (0, "empty") after clear: new for B
  pressKey(a, AT, "A");
  pressKey(b, KEYS.backspace);  // unchanged for B, whatever A did
});

T.step(function () {
  delivered("each input's detector sees only its own presses");
  // clear delivers inside the call, whatever the detector says, then resets
  // the detector.
  a.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A 0 empty"]), "clear delivers at once");
  events = [];
  a.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A 0 empty"]), "clear delivers every time");
  events = [];
  // Had clear moved the detector to (0, "empty"), this would post nothing.
  pressKey(a, KEYS.backspace, "A");
  // clear on an input without subscription, or without protector, calls nothing.
  c.clear();
  var gone = QnVelard.initinput("evGone", {});
  gone.OnDegree(recorder("Gone"));
  gone.uninst();
  gone.clear();
  T.eq(events.length, 0, "no calls for C or a removed input");
});

T.step(function () {
  delivered("clear delivered and the detector saw the backspace");
  kbd = a.getSoftKeyboard().retval.kbdid;  // the uninst of "evGone" dropped the keyboard
  pressKey(a, BANG, "A");
});

T.step(function () {
  delivered("one character");
  // After clear the state from before it (one character) is posted again,
  // so a page that showed clear's length 0 learns of the new character.
  a.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A 0 empty"]), "clear delivers");
  events = [];
  pressKey(a, BANG, "A");
});

T.step(function () {
  delivered("clear reset the detector");
  a.clear();
  events = [];
  // OnDegree with a non-function, with two arguments or with none keeps the
  // subscription; a new function replaces it.
  a.OnDegree(5);
  a.OnDegree("recorder");
  a.OnDegree(recorder("X"), 1);
  a.OnDegree();
  a.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A 0 empty"]), "earlier subscription kept");
  events = [];
  a.OnDegree(recorder("A2"));
  a.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A2 0 empty"]), "new subscription replaces");
  events = [];
  // Several objects of one id share the subscription.
  QnVelard.initinput("evA", {}).clear();
  T.eq(JSON.stringify(events), JSON.stringify(["A2 0 empty"]), "shared by id");
  events = [];
  // An event posted for an input removed before it runs is dropped. (The
  // uninst of "evGone" dropped the keyboard.)
  kbd = a.getSoftKeyboard().retval.kbdid;
  a.setFocus();
  pressKey(a, BANG);
  a.uninst();
});

T.step(function () {
  delivered("an event for a removed input is dropped");
  a = QnVelard.initinput("evA", {});
  kbd = a.getSoftKeyboard().retval.kbdid;
  a.setFocus();
  pressKey(a, BANG);
});

T.step(function () {
  delivered("initinput after uninst starts without subscription");
  // A throwing callback does not disturb the page or later events, and a
  // callback may remove its own input while it runs.
  a.OnDegree(function () { throw new Error("page callback failure"); });
  a.clear();
  pressKey(a, AT);
  b.OnDegree(function (e) {
    events.push("B " + e.event.length + " " + e.event.degree);
    b.uninst();
  });
  b.clear();
  T.eq(JSON.stringify(events), JSON.stringify(["B 0 empty"]), "B called once");
  events = [];
  b.clear();
  T.eq(events.length, 0, "B's subscription went with its input");
});

T.step(function () {
  a.uninst();
  c.uninst();
  delivered("nothing left over");
});

T.run("velard_degree_event");
