// Cases of the image fuzz: kit images damaged word by word, bit by bit or
// cut short, and class sources damaged or nested deeply.  A case is made
// again from its seed and number alone.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> FzBytes;

// The kit layouts the image cases start from.
enum FzLayout { FzPlain, FzPerm, FzLarge, FzFixed, FzSegments, FzNew, FzForeign, FzGzip, FzLayoutCount };
extern const char *const fzLayoutNames[FzLayoutCount];
// The kit's options for each layout.
extern const char *const fzLayoutOptions[FzLayoutCount];

// The images as the kit wrote them, one per layout (the gzip one with its
// body inflated), and the class source they were compiled from.
struct FzBases {
  FzBytes images[FzLayoutCount];
  std::string source;
};

// What a case damages.  Damage inside bodies reaches bytecodes and byte
// objects that only the running program reads; the other kinds stop at the
// loader or the kit.
enum FzDamage { FzHeaderWord, FzHeaderBits, FzCut, FzBodyWord, FzBodyBits, FzZeros, FzSource };
inline bool fzReachesProgram(FzDamage d) { return d == FzBodyWord || d == FzBodyBits || d == FzZeros; }

struct FzCase {
  uint32_t index = 0;
  FzDamage damage = FzHeaderWord;
  bool isSource = false;    // a class source for the kit, else an image for the engine
  FzLayout layout = FzPlain;
  std::string what;         // how it was made
  FzBytes bytes;            // the image file or the source text
};

// The values: 0, 1, 2^31 - 1, 2^31, 2^32 - 1.
extern const uint32_t fzSpecialValues[5];
// How many cases set a header word: every 32-bit field of every layout
// (the kit's list of them) times every value.
uint32_t fzHeaderCaseCount();

// Case `index` of a run with `seed`: the first fzHeaderCaseCount() cases
// set each header word of each layout to each special value; the others
// flip bits, write random or special words into the body or the header,
// cut the image short, zero a run of the body, or give the kit a damaged
// or deeply nested source.
FzCase fzMakeCase(const FzBases &bases, uint32_t seed, uint32_t index);

// An image with its body replaced by one gzip member, the compressed flag set.
FzBytes fzGzipBody(const FzBytes &image);
// The image with its gzip body inflated; empty when the body does not inflate.
FzBytes fzInflateBody(const FzBytes &image);
