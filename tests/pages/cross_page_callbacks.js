// browser-shell: lib/cross_page_subscriber.js --eval "typeShared()" --eval "typeOwn()"
// Two pages share an input id: each degree callback runs in the page that
// subscribed it, with that page's global object (compared with
// cross_page_callbacks.expected). The first page (lib/cross_page_subscriber.js)
// subscribes to "shared-id"; this page types into the same id and subscribes
// to an id of its own, whose callback runs here.

// Two keys of the lower picture (row 1, columns 1 and 2).
var KEY_A = [85, 75], KEY_B = [155, 75];

var victimSecret = "not for the other page";
var where = "victim page";
globalThis.ownMarker = "victim";
var shared = QnVelard.initinput("shared-id", {});
var own = QnVelard.initinput("victim-id", {});
own.OnDegree(function (e) {
  console.log("victim callback: length " + e.event.length + ", where=" + where +
              ", global=" + globalThis.ownMarker);
});

// Each press runs in its own call: its event is delivered after the call.
function typeShared() {
  shared.setFocus();
  var kbd = shared.getSoftKeyboard().retval.kbdid;
  return "shared-id: " + shared.setInputPosition(kbd, "lower", KEY_A[0], KEY_A[1]).retval;
}
function typeOwn() {
  own.setFocus();
  var kbd = own.getSoftKeyboard().retval.kbdid;
  own.setInputPosition(kbd, "lower", KEY_A[0], KEY_A[1]);
  return "victim-id: " + own.setInputPosition(kbd, "lower", KEY_B[0], KEY_B[1]).retval;
}
