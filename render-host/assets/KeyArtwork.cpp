// KeyArtwork.cpp: lookup over the table of embedded artwork files, which the
// build generates from the PNG files of this folder.
#include "render-host/assets/KeyArtwork.h"

#include <cstring>
#include <string>

// Defined by the generated index: the files ordered by name.
extern const KeyArtworkFile kKeyArtworkFiles[];
extern const size_t kKeyArtworkFileCount;

const KeyArtworkFile* KeyArtworkFiles(size_t* count) {
  if (count != nullptr) *count = kKeyArtworkFileCount;
  return kKeyArtworkFiles;
}

const KeyArtworkFile* KeyArtworkFind(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < kKeyArtworkFileCount; ++i) {
    if (std::strcmp(kKeyArtworkFiles[i].name, name) == 0) return &kKeyArtworkFiles[i];
  }
  return nullptr;
}

const KeyArtworkFile* KeyArtworkForKey(char c) {
  std::string name;
  if (c >= '0' && c <= '9') {
    name = std::string("key_") + c;
  } else if (c >= 'A' && c <= 'Z') {
    name = std::string("key_upper_") + c;
  } else if (c >= 'a' && c <= 'z') {
    name = std::string("key_lower_") + c;
  } else if (c == ':') {
    name = "key_colon";
  } else if (c == '<') {
    name = "key_less";
  } else if (c == ',') {
    name = "key_comma";
  } else if (c == '>') {
    name = "key_greater";
  } else {
    return nullptr;
  }
  return KeyArtworkFind(name.c_str());
}
