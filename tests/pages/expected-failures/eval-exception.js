// browser-shell: --eval "notDefinedAnywhere()"
// An --eval that throws fails the session.
var loaded = true;
