/*
 * Derives each fuzz case from the base images, a seed and an index, with no other state, so that a
 * failing case can be made again. The lowest indexes run systematically through header fields and
 * special values; above them a random stream seeded for that case picks image damage or a class
 * source. Gzip images are kept inflated and are normally compressed after the damage, while some
 * cases damage the compressed file itself.
 */
#include "fzCase.h"
#include <algorithm>
#include <cstdio>
#include "ikImage.h"

// Indexed by FzLayout, like the options below, so both must keep the order of the enumeration.
const char *const fzLayoutNames[FzLayoutCount] = {"plain", "perm", "large", "fixed", "segments", "new", "foreign", "gzip"};
const char *const fzLayoutOptions[FzLayoutCount] = {"", "--perm", "--large 64", "--fixed 64", "--segments 3", "--new",
                                                    "--foreign", "--gzip"};

const uint32_t fzSpecialValues[5] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

uint32_t fzHeaderCaseCount() { return FzLayoutCount * ikHeaderWordFieldCount * 5; }

namespace {

const uint32_t HeaderBytes = 512;

// splitmix64: one independent stream per case.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // For n = 0 it answers 0 without dividing and without drawing from the stream.
  uint32_t below(uint32_t n) { return n ? (uint32_t)(next() % n) : 0; }
  uint32_t word() { return (uint32_t)next(); }
};

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Words in the image's own byte order.
uint32_t getWord(const FzBytes &b, size_t at, bool foreign) {
  // The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit an
  // int.
  uint32_t w = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
  return foreign ? __builtin_bswap32(w) : w;
}

void putWord(FzBytes &b, size_t at, uint32_t v, bool foreign) {
  if (foreign) v = __builtin_bswap32(v);
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// A word that damage might plausibly leave: random, special, or near the old one.
uint32_t damagedWord(Random &r, uint32_t old) {
  switch (r.below(5)) {
  case 0: return r.word();
  case 1: return fzSpecialValues[r.below(5)];
  // The subtraction wraps in unsigned arithmetic and comes out right modulo 2^32: a draw of 0
  // gives old - 32, a draw of 16 gives old + 32. The default case likewise moves by -48 to 48 in
  // steps of 12.
  case 2: return old + 4 * (r.below(17) - 8);
  case 3: return old ^ (1u << r.below(32));
  default: return old + 12 * (r.below(9) - 4);
  }
}

std::string repeat(const std::string &s, uint32_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (uint32_t i = 0; i < n; i++) out += s;
  return out;
}

// Nesting and chains of every form the parser and the compiler take apart.
std::string nestedSource(Random &r, std::string &what) {
  // The steps of one from 998 to 1002 would meet a nesting limit near 1000 from both sides.
  static const uint32_t depths[] = {2, 100, 998, 999, 1000, 1001, 1002, 5000, 30000, 100000};
  uint32_t n = depths[r.below(sizeof depths / sizeof *depths)];
  std::string body;
  switch (r.below(9)) {
  case 0: what = "parentheses"; body = "^" + repeat("(", n) + "1" + repeat(")", n); break;
  case 1: what = "blocks"; body = "^" + repeat("[", n) + "1" + repeat("]", n); break;
  case 2: what = "blocks with arguments"; body = "^" + repeat("[:a | ", n) + "1" + repeat("]", n); break;
  case 3: what = "literal arrays"; body = "^#" + repeat("(", n) + "1" + repeat(")", n); break;
  case 4: what = "assignments"; body = "| a | " + repeat("a := ", n) + "1"; break;
  case 5: what = "keyword arguments"; body = "^3 " + repeat("max: (3 ", n) + "4" + repeat(")", n); break;
  case 6: what = "unary chain"; body = "^3" + repeat(" negated", n); break;
  case 7: what = "binary chain"; body = "^1" + repeat(" + 1", n); break;
  default: what = "statements"; body = repeat("3 negated. ", n) + "^4"; break;
  }
  what += " " + std::to_string(n);
  return "Deep = (\n  run = ( " + body + " )\n)\n";
}

// The base source with bytes deleted, inserted, replaced, repeated or cut.
std::string damagedSource(Random &r, const std::string &base, std::string &what) {
  static const char syntax[] = "()[]|^:=.#'\"$-+<>!*/\\;,_ \n\tabcXYZ019";
  std::string s = base;
  uint32_t edits = 1 + r.below(4);
  what = std::to_string(edits) + " edits";
  // A cut at offset 0 empties the text. The loop must then stop, as there is no byte left to edit,
  // so fewer edits may be made than the description says.
  for (uint32_t e = 0; e < edits && !s.empty(); e++) {
    uint32_t at = r.below((uint32_t)s.size());
    switch (r.below(5)) {
    case 0: s.erase(at, 1 + r.below(20)); break;
    // The 1 taken off leaves out the string's terminating zero.
    case 1: s.insert(s.begin() + at, syntax[r.below(sizeof syntax - 1)]); break;
    case 2: s[at] = (char)r.below(256); break;
    case 3: s.insert(at, s.substr(r.below((uint32_t)s.size()), 1 + r.below(40))); break;
    default: s.resize(at); break;
    }
  }
  return s;
}

FzCase imageCase(const FzBases &bases, Random &r, uint32_t index) {
  FzCase c;
  c.index = index;
  c.layout = (FzLayout)r.below(FzLayoutCount);
  bool foreign = c.layout == FzForeign, gzip = c.layout == FzGzip;
  FzBytes b = bases.images[c.layout];
  uint32_t bodyWords = (uint32_t)((b.size() - HeaderBytes) / 4);
  // Damage to a gzip image's file rather than to its content.
  bool onFile = false;
  uint32_t kind = r.below(100);
  // Out of 100 draws, 35 set a body word, 25 flip body bits, 10 flip a header bit, 12 set a header
  // word, 10 cut the image and 8 zero a run.
  if (kind < 35) {
    uint32_t at = HeaderBytes + 4 * r.below(bodyWords);
    uint32_t v = damagedWord(r, getWord(b, at, foreign));
    putWord(b, at, v, foreign);
    c.damage = FzBodyWord;
    c.what = "body word at " + std::to_string(at) + " := " + hex(v);
  } else if (kind < 60) {
    // Half of the gzip cases compress first, so the flips hit the compressed stream and exercise
    // the inflating; the others reach the content behind it.
    if (gzip && r.below(2)) {
      b = fzGzipBody(b);
      onFile = true;
    }
    uint32_t flips = 1 + r.below(3);
    c.damage = FzBodyBits;
    c.what = "bit flips";
    for (uint32_t i = 0; i < flips; i++) {
      uint32_t at = HeaderBytes + r.below((uint32_t)b.size() - HeaderBytes), bit = r.below(8);
      b[at] ^= (uint8_t)(1 << bit);
      c.what += " " + std::to_string(at) + ":" + std::to_string(bit);
    }
  } else if (kind < 70) {
    // Half of the flips are aimed at bytes 40 to 227, the rest at the whole header.
    uint32_t at = r.below(2) ? 40 + r.below(188) : r.below(HeaderBytes), bit = r.below(8);
    b[at] ^= (uint8_t)(1 << bit);
    c.damage = FzHeaderBits;
    c.what = "header bit flip " + std::to_string(at) + ":" + std::to_string(bit);
  } else if (kind < 82) {
    uint32_t at = ikHeaderWordFields[r.below(ikHeaderWordFieldCount)];
    uint32_t v = damagedWord(r, getWord(b, at, foreign));
    putWord(b, at, v, foreign);
    c.what = "header word " + std::to_string(at) + " := " + hex(v);
  } else if (kind < 92) {
    if (gzip) {
      b = fzGzipBody(b);
      onFile = true;
    }
    // Always shorter than the image, and possibly ending inside the header or empty.
    uint32_t n = r.below((uint32_t)b.size());
    b.resize(n);
    c.damage = FzCut;
    c.what = "cut to " + std::to_string(n) + " bytes";
  } else {
    uint32_t at = HeaderBytes + 4 * r.below(bodyWords), n = 4 * (1 + r.below(1024));
    // Shortens a run of up to 4096 bytes that would pass the end of the image.
    if (at + n > b.size()) n = (uint32_t)b.size() - at;
    std::fill(b.begin() + at, b.begin() + at + n, 0);
    c.damage = FzZeros;
    c.what = std::to_string(n) + " zero bytes at " + std::to_string(at);
  }
  // Compressing after the damage gives the gzip member a checksum that matches the damaged
  // content, so the damage is not stopped at the inflating.
  c.bytes = gzip && !onFile ? fzGzipBody(b) : b;
  return c;
}

}  // namespace

FzCase fzMakeCase(const FzBases &bases, uint32_t seed, uint32_t index) {
  if (index < fzHeaderCaseCount()) {
    FzCase c;
    c.index = index;
    uint32_t perLayout = ikHeaderWordFieldCount * 5;
    c.layout = (FzLayout)(index / perLayout);
    // The value changes fastest, then the field, then the layout. Index 7 gives the first layout,
    // field 7 / 5 = 1 and value 7 % 5 = 2, which is 0x7FFFFFFF.
    uint32_t at = ikHeaderWordFields[index % perLayout / 5], v = fzSpecialValues[index % 5];
    FzBytes b = bases.images[c.layout];
    putWord(b, at, v, c.layout == FzForeign);
    c.what = "header word " + std::to_string(at) + " := " + hex(v);
    c.bytes = c.layout == FzGzip ? fzGzipBody(b) : b;
    return c;
  }
  // The seed fills the upper half and the index the lower, so no two pairs start alike. Adding or
  // reordering draws anywhere below changes what existing seeds and indexes produce.
  Random r{((uint64_t)seed << 32) ^ index};
  r.next();
  // One case in ten is a source; of those, two in three are damaged copies and the rest are
  // nested.
  if (r.below(10) != 0) return imageCase(bases, r, index);
  FzCase c;
  c.index = index;
  c.damage = FzSource;
  c.isSource = true;
  std::string text = r.below(3) ? damagedSource(r, bases.source, c.what) : nestedSource(r, c.what);
  c.bytes.assign(text.begin(), text.end());
  return c;
}

// The image needs at least its 512 header bytes. These stay uncompressed, and byte 43 carries the
// compressed flag that fzInflateBody clears again.
FzBytes fzGzipBody(const FzBytes &image) {
  FzBytes out(image.begin(), image.begin() + HeaderBytes), body(image.begin() + HeaderBytes, image.end());
  std::string error;
  ikGzip(body, error);
  out[43] = 1;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

FzBytes fzInflateBody(const FzBytes &image) {
  if (image.size() <= HeaderBytes) return {};
  FzBytes body;
  bool trailing;
  if (!ikGunzip(FzBytes(image.begin() + HeaderBytes, image.end()), body, trailing)) return {};
  FzBytes out(image.begin(), image.begin() + HeaderBytes);
  out[43] = 0;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
