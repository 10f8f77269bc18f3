// The first page of cross_page_callbacks.js: it subscribes to the degree
// events of an input id the second page uses too. Its callback must run in
// this page, with this page's global object, never in the other page.
let where = "subscriber page";
globalThis.ownMarker = "subscriber";
QnVelard.initinput("shared-id", {}).OnDegree(function (e) {
  console.log(`subscriber callback: length ${e.event.length}, where=${where}, ` +
              `global=${globalThis.ownMarker}, this=${this === globalThis ? "own global" : "other"}, ` +
              `sees victim secret: ${typeof victimSecret !== "undefined"}`);
});
