// VelardWrap.h: the process-wide registry of protectors, one per input id,
// and the start-up routine of the engine. All calls come from the render
// thread; the registry takes no lock of its own.
#ifndef VELARDWRAP_VELARDWRAP_H
#define VELARDWRAP_VELARDWRAP_H

#include <map>
#include <memory>
#include <string>

#include "VelardWrap/PasswordProtecter.h"

// The protectors by input id. Ids are compared byte by byte, so they are
// exact and case-sensitive; the empty id never has an entry.
extern std::map<std::string, std::unique_ptr<PasswordProtecter>> g_VelardWrap_Protecters;

// The mask every protector stores its characters with. Eight zero bytes until
// VelardWrapInitialize fills it; unchanged afterwards.
extern unsigned char G_VelardWrap_X[8];

// VelardWrapInitialize fills G_VelardWrap_X from the random device (the
// SM2 encryption is prepared when the first SM2 key is installed, see
// PasswordProtecter's key setters). Returns 1
// when the device was read, 0 when it could not be opened or read; the mask
// then stays as it was (zero before the first call). Call once, before any
// protector exists: characters already stored would be read back wrongly.
// WARNING: the engine fails closed: before the first call, and after a
// failed one, no protector is created (so no password is ever stored
// unmasked) until a call succeeds.
int VelardWrapInitialize();

// VelardWrapGetOrNewPasswordProtector returns the protector registered under
// id, creating and registering one with every default when there is none;
// null for the empty id, and for every id until VelardWrapInitialize has
// succeeded (before its first call as after a failed one). The registry
// keeps ownership. Memory exhaustion propagates and leaves no entry for id.
PasswordProtecter* VelardWrapGetOrNewPasswordProtector(const std::string& id);

// VelardWrapGetPasswordProtector returns the protector registered under id,
// or null for the empty id or an id without protector. It never creates one;
// the registry keeps ownership.
PasswordProtecter* VelardWrapGetPasswordProtector(const std::string& id);

// VelardWrapRemovePasswordProtector takes the protector of id out of the
// registry, then destroys it (its keys, lock and wiped buffers). Returns 1
// when a protector was removed, 0 for the empty id or an id without one.
int VelardWrapRemovePasswordProtector(const std::string& id);

#endif  // VELARDWRAP_VELARDWRAP_H
