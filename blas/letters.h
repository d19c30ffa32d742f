// The one reading of each option letter. Only the first character counts,
// compared with bit 5 cleared (either case). The BLAS entries read each
// caller's letter once, here, and hand the letter returned on to every path
// below them (set entries, threading drivers, no-copy and small-n choices,
// packers, kernels), so no path meets a letter it could read differently.
//   transposition: N keeps the matrix as stored, C is C, every other letter T;
//   side: L is left, every other letter R;
//   uplo: U is upper, every other letter L;
//   diag: N is a non-unit diagonal, every other letter U.
#pragma once

namespace zmt_letters {

inline char upper(const char* letter) { return static_cast<char>(*letter & ~0x20); }

inline const char* trans(const char* letter) {
  const char c = upper(letter);
  return c == 'N' ? "N" : (c == 'C' ? "C" : "T");
}
inline const char* side(const char* letter) { return upper(letter) == 'L' ? "L" : "R"; }
inline const char* uplo(const char* letter) { return upper(letter) == 'U' ? "U" : "L"; }
inline const char* diag(const char* letter) { return upper(letter) == 'N' ? "N" : "U"; }

}  // namespace zmt_letters
