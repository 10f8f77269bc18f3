// InputOrigin.h: input ids and soft keyboards belong to the security origin
// of the frame whose script made them. Frames of one origin share them as
// the page API describes; a frame of another origin sees none of them (an id
// it names has no protector there). Frames of different sites can share one
// renderer process on this platform, so without this an embedded frame of
// another site could install its own key on a page's input and read the
// password.
//
// The handler keys the engine's registry and its own tables by the scoped
// id that OriginScopedId makes; the page only ever sees its own id.
#ifndef RENDER_HOST_INPUTORIGIN_H
#define RENDER_HOST_INPUTORIGIN_H

#include <cstdint>
#include <string>

// CallerOrigin returns the security origin of the frame of the calling
// script (CefV8Context::GetCurrentContext), or "" when no script is running.
std::string CallerOrigin();

// OriginScopedId returns the key of input id for the calling script's
// origin: the origin, one blank and the id (a serialised origin holds no
// blank, so keys of different origins never meet). The empty id stays
// empty: it never has a protector. Without a calling script the id is
// returned unchanged.
std::string OriginScopedId(const std::string& id);

// RecordKeyboardOrigin notes that keyboard kbdid was made for the calling
// script's origin (replacing an earlier keyboard of the same id).
void RecordKeyboardOrigin(int32_t kbdid);

// KeyboardBelongsToCaller tells whether clicks of the calling script may
// use keyboard kbdid: false when it was made for another origin.
bool KeyboardBelongsToCaller(int32_t kbdid);

#endif  // RENDER_HOST_INPUTORIGIN_H
