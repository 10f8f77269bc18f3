// InputOrigin.h: input ids (and soft keyboards) belong to the security origin
// of the frame whose script made them. Frames of one origin share them as
// the page API describes; a frame of another origin sees none of them (an id
// it names has no protector there). Frames of different sites can share one
// renderer process on this platform, so without this an embedded frame of
// another site could install its own key on a page's input and read the
// password.
//
// A call counts only when it comes from a live document: the calling
// script's context is valid and is the current document of its frame, and
// that frame has a security origin. A call from anywhere else (a function
// kept from a removed or navigated frame, a call outside any script) fails
// closed: it gets the empty key, which never has a protector.
//
// The handler keys the engine's registry and its own tables by the key that
// OriginScopedId makes from (origin, id); the page only ever sees its own id,
// and every id a page hands over is read within the caller's origin, so no
// id text, however it looks, names an input of another origin.
#ifndef RENDER_HOST_INPUTORIGIN_H
#define RENDER_HOST_INPUTORIGIN_H

#include <string>

// CallerOrigin sets *origin to the security origin of the calling script's
// live document and returns true; returns false (leaving *origin alone) when
// the call does not come from a live document of a known origin.
bool CallerOrigin(std::string* origin);

// CallerIsLive tells whether CallerOrigin would find an origin: only then
// may a call make script objects for the page.
bool CallerIsLive();

// InputKey returns the key of input id within origin: the origin's length
// in decimal, a colon, the origin and the id. The length makes the key of
// each (origin, id) pair distinct from that of every other pair. The empty
// id and the empty origin give the empty key.
std::string InputKey(const std::string& origin, const std::string& id);

// OriginScopedId returns InputKey(caller's origin, id), or the empty key
// when the call does not come from a live document of a known origin.
std::string OriginScopedId(const std::string& id);

#endif  // RENDER_HOST_INPUTORIGIN_H
