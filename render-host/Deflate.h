// Deflate.h: a zlib stream (RFC 1950, RFC 1951) for picture scanlines: one
// pass that finds the matches, one that writes them with Huffman codes
// fitted to their counts.
//
// The keyboard pictures are flat colour, rows that repeat the row above,
// and a grid of keys that repeats along each row, but for the key labels.
// The compressor looks at three places only: the byte before (runs of one
// colour), the same byte one scanline up (rows that repeat) and, when the
// caller names one, the same byte one grid cell back, and takes the longest
// match, else a literal. That finds nearly all a general compressor finds
// here in a fraction of its time.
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
// length. column, when not 0, is a distance at which the picture repeats
// within a row (a grid of equal cells: the cell width): it is tried as a
// third match. The stream decodes with any inflater. Its one block uses
// Huffman codes fitted to this data, or the fixed codes where those come
// out shorter. The room for the matches of the last call is kept per
// thread for the next one.
size_t DeflateRows(const unsigned char* data, size_t length, size_t line, unsigned char* out,
                   size_t column = 0);

// Adler32 is the zlib checksum of the length bytes at data, continuing from
// adler (1 for a new checksum).
uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t length);

#endif  // RENDER_HOST_DEFLATE_H
