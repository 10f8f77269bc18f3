// Deflate.h: a zlib stream (RFC 1950, RFC 1951) for picture scanlines, made
// in one pass with the fixed Huffman codes.
//
// The keyboard pictures are flat colour and rows that repeat the row above,
// but for the key labels. The compressor looks at two places only: the
// byte before (runs of one colour) and the same byte one scanline up (rows
// that repeat), and takes the longer match, else a literal. That finds
// nearly all a general compressor finds here in a fraction of its time.
#ifndef RENDER_HOST_DEFLATE_H
#define RENDER_HOST_DEFLATE_H

#include <cstddef>
#include <cstdint>

// DeflateBound is the most bytes DeflateRows writes for length input bytes.
size_t DeflateBound(size_t length);

// DeflateRows writes to out (room for DeflateBound(length) bytes) the zlib
// stream of the length bytes at data, which are scanlines of line bytes
// each (line from 1 upward; rows longer than the 32 KiB window are only
// searched for runs; the last scanline may be shorter), and returns its
// length. The stream decodes with any inflater.
size_t DeflateRows(const unsigned char* data, size_t length, size_t line, unsigned char* out);

// Adler32 is the zlib checksum of the length bytes at data, continuing from
// adler (1 for a new checksum).
uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t length);

#endif  // RENDER_HOST_DEFLATE_H
