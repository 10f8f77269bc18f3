// VelardWrap.cpp: the protector registry and the engine's start-up routine.
#include "VelardWrap/VelardWrap.h"

#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"

std::map<std::string, std::unique_ptr<PasswordProtecter>> g_VelardWrap_Protecters;

unsigned char G_VelardWrap_X[8] = {0, 0, 0, 0, 0, 0, 0, 0};

namespace {
// True once VelardWrapInitialize has drawn the mask: until then (and after a
// failed call) no protector is made, so no character is stored unmasked.
bool g_maskReady = false;
}  // namespace

int VelardWrapInitialize() {
  // Drawn into a scratch buffer so that a failed read leaves the mask as it
  // was rather than partly filled.
  unsigned char mask[sizeof(G_VelardWrap_X)] = {0};
  ScopeWipe wipeMask(mask, sizeof(mask));
  const int result = generateRandom(mask, sizeof(mask));
  if (result == 1) {
    for (size_t i = 0; i < sizeof(mask); ++i) G_VelardWrap_X[i] = mask[i];
  }
  g_maskReady = result == 1;
  return result;
}

PasswordProtecter* VelardWrapGetOrNewPasswordProtector(const std::string& id) {
  if (id.empty() || !g_maskReady) return nullptr;
  auto found = g_VelardWrap_Protecters.find(id);
  if (found != g_VelardWrap_Protecters.end()) return found->second.get();
  auto protector = std::make_unique<PasswordProtecter>(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  PasswordProtecter* result = protector.get();
  g_VelardWrap_Protecters.emplace(id, std::move(protector));
  return result;
}

PasswordProtecter* VelardWrapGetPasswordProtector(const std::string& id) {
  if (id.empty()) return nullptr;
  auto found = g_VelardWrap_Protecters.find(id);
  return found != g_VelardWrap_Protecters.end() ? found->second.get() : nullptr;
}

int VelardWrapRemovePasswordProtector(const std::string& id) {
  if (id.empty()) return 0;
  auto found = g_VelardWrap_Protecters.find(id);
  if (found == g_VelardWrap_Protecters.end()) return 0;
  // Out of the map first, so no lookup can return it while it is destroyed.
  std::unique_ptr<PasswordProtecter> protector = std::move(found->second);
  g_VelardWrap_Protecters.erase(found);
  protector.reset();
  return 1;
}
