// sm2_generator_table.h: the generator's table of the SM2 curve, constant
// data made at build time (table/sm2_table_gen.cpp writes its source).
#ifndef SECURITY_GM_SM2_GENERATOR_TABLE_H
#define SECURITY_GM_SM2_GENERATOR_TABLE_H

#include "security/src-gm/sm2_field.h"

// Entry [i][j] is (j + 1) * 2^(kWindowBits i) * G, affine, in Montgomery
// form. Public data; the encryption still reads every entry of a window, so
// that which one it wanted does not show in the cache.
extern const sm2field::Affine kSm2GeneratorTable[sm2field::kWindows][sm2field::kWindowEntries];

#endif  // SECURITY_GM_SM2_GENERATOR_TABLE_H
