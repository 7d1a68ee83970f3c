// Table-driven IA-32 decoder.  A template is "mnemonic operands" with the
// operands in Intel order (destination first); they print in AT&T order.
// Operand codes: E r/m, G ModRM reg, M memory only, S segment register,
// I immediate, J relative target, O absolute offset, A far pointer,
// Z register in the opcode's low bits; suffix b byte, w word, v operand
// size, s sign-extended byte, u unsigned byte.  AL, eAX, CL, DX, 1 and the segment names are
// fixed operands.  A mnemonic "#n" names group n of the ModRM reg field.
#include "tDisasm.h"
#include <cstring>
#include <cstdarg>

// Indexed by the first opcode byte. A 0 prints as .byte unless disInstruction takes the byte
// earlier, as it does for the 0F escape, the floating-point escapes D8 to DF and the prefixes it
// accepts.
static const char *const oneByte[256] = {
  "add Eb,Gb", "add Ev,Gv", "add Gb,Eb", "add Gv,Ev", "add AL,Ib", "add eAX,Iv", "push es", "pop es",
  "or Eb,Gb", "or Ev,Gv", "or Gb,Eb", "or Gv,Ev", "or AL,Ib", "or eAX,Iv", "push cs", 0,
  "adc Eb,Gb", "adc Ev,Gv", "adc Gb,Eb", "adc Gv,Ev", "adc AL,Ib", "adc eAX,Iv", "push ss", "pop ss",
  "sbb Eb,Gb", "sbb Ev,Gv", "sbb Gb,Eb", "sbb Gv,Ev", "sbb AL,Ib", "sbb eAX,Iv", "push ds", "pop ds",
  "and Eb,Gb", "and Ev,Gv", "and Gb,Eb", "and Gv,Ev", "and AL,Ib", "and eAX,Iv", 0, "daa",
  "sub Eb,Gb", "sub Ev,Gv", "sub Gb,Eb", "sub Gv,Ev", "sub AL,Ib", "sub eAX,Iv", 0, "das",
  "xor Eb,Gb", "xor Ev,Gv", "xor Gb,Eb", "xor Gv,Ev", "xor AL,Ib", "xor eAX,Iv", 0, "aaa",
  "cmp Eb,Gb", "cmp Ev,Gv", "cmp Gb,Eb", "cmp Gv,Ev", "cmp AL,Ib", "cmp eAX,Iv", 0, "aas",
  "inc Zv", "inc Zv", "inc Zv", "inc Zv", "inc Zv", "inc Zv", "inc Zv", "inc Zv",
  "dec Zv", "dec Zv", "dec Zv", "dec Zv", "dec Zv", "dec Zv", "dec Zv", "dec Zv",
  "push Zv", "push Zv", "push Zv", "push Zv", "push Zv", "push Zv", "push Zv", "push Zv",
  "pop Zv", "pop Zv", "pop Zv", "pop Zv", "pop Zv", "pop Zv", "pop Zv", "pop Zv",
  "pusha", "popa", "bound Gv,M", "arpl Ew,Gw", 0, 0, 0, 0,
  "push Iv", "imul Gv,Ev,Iv", "push Is", "imul Gv,Ev,Is", "insb", "insl", "outsb", "outsl",
  "jo Jb", "jno Jb", "jb Jb", "jae Jb", "je Jb", "jne Jb", "jbe Jb", "ja Jb",
  "js Jb", "jns Jb", "jp Jb", "jnp Jb", "jl Jb", "jge Jb", "jle Jb", "jg Jb",
  "#0 Eb,Ib", "#0 Ev,Iv", "#0 Eb,Ib", "#0 Ev,Is", "test Eb,Gb", "test Ev,Gv", "xchg Eb,Gb", "xchg Ev,Gv",
  "mov Eb,Gb", "mov Ev,Gv", "mov Gb,Eb", "mov Gv,Ev", "mov Ew,Sw", "lea Gv,M", "mov Sw,Ew", "pop Ev",
  "nop", "xchg Zv,eAX", "xchg Zv,eAX", "xchg Zv,eAX", "xchg Zv,eAX", "xchg Zv,eAX", "xchg Zv,eAX", "xchg Zv,eAX",
  "cwtl", "cltd", "lcall Ap", "fwait", "pushf", "popf", "sahf", "lahf",
  "mov AL,Ob", "mov eAX,Ov", "mov Ob,AL", "mov Ov,eAX", "movsb", "movsl", "cmpsb", "cmpsl",
  "test AL,Ib", "test eAX,Iv", "stosb", "stosl", "lodsb", "lodsl", "scasb", "scasl",
  "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib", "mov Zb,Ib",
  "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv", "mov Zv,Iv",
  "#1 Eb,Ib", "#1 Ev,Ib", "ret Iw", "ret", "les Gv,M", "lds Gv,M", "mov Eb,Ib", "mov Ev,Iv",
  "enter Iw,Iu", "leave", "lret Iw", "lret", "int3", "int Iu", "into", "iret",
  "#1 Eb,1", "#1 Ev,1", "#1 Eb,CL", "#1 Ev,CL", "aam Iu", "aad Iu", 0, "xlat",
  0, 0, 0, 0, 0, 0, 0, 0,
  "loopne Jb", "loope Jb", "loop Jb", "jecxz Jb", "in AL,Iu", "in eAX,Iu", "out Iu,AL", "out Iu,eAX",
  "call Jv", "jmp Jv", "ljmp Ap", "jmp Jb", "in AL,DX", "in eAX,DX", "out DX,AL", "out DX,eAX",
  0, 0, 0, 0, "hlt", "cmc", "#2 Eb", "#2 Ev",
  "clc", "stc", "cli", "sti", "cld", "std", "#3 Eb", "#4 Ev",
};

// The row is the digit after '#', the column the reg field. 83 EC 08 has the template "#0 Ev,Is";
// ModRM EC has reg 5 and r/m 4, so it prints sub $8,%esp.
static const char *const groups[5][8] = {
  {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"},
  {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"},
  {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"},
  {"inc", "dec", 0, 0, 0, 0, 0, 0},
  {"inc", "dec", "call", "lcall", "jmp", "ljmp", "push", 0},
};

// Templates for the byte after 0F. The conditional jumps differ from their one-byte forms only in
// the width of the displacement, hence Jv for Jb.
static const char *twoByte(uint8_t op) {
  static const char *const jcc[16] = {
    "jo Jv", "jno Jv", "jb Jv", "jae Jv", "je Jv", "jne Jv", "jbe Jv", "ja Jv",
    "js Jv", "jns Jv", "jp Jv", "jnp Jv", "jl Jv", "jge Jv", "jle Jv", "jg Jv",
  };
  if (op >= 0x80 && op <= 0x8F) return jcc[op - 0x80];
  switch (op) {
  case 0xA0: return "push fs";
  case 0xA1: return "pop fs";
  case 0xA2: return "cpuid";
  case 0xA8: return "push gs";
  case 0xA9: return "pop gs";
  case 0xAF: return "imul Gv,Ev";
  case 0xB2: return "lss Gv,M";
  case 0xB4: return "lfs Gv,M";
  case 0xB5: return "lgs Gv,M";
  case 0xB6: return "movzb Gv,Eb";
  case 0xB7: return "movz Gv,Ew";
  // Group 5 is no row of groups: after 0F, disInstruction takes every '#' template to bitGroup.
  case 0xBA: return "#5 Ev,Ib";
  case 0xBE: return "movsb Gv,Eb";
  case 0xBF: return "movs Gv,Ew";
  }
  return 0;
}
// Indexed by the reg field; fields 0 to 3 name no instruction and end as .byte.
static const char *const bitGroup[8] = {0, 0, 0, 0, "bt", "bts", "btr", "btc"};

// The SSE2 forms the translator's Double code takes, by their mandatory
// prefix (F2 or 66); V is the xmm register of the reg field, W the r/m
// field's xmm register or memory.
static const char *sseTwoByte(uint8_t op, uint8_t prefix) {
  // The same second byte means something else under another prefix, so the prefix is chosen before
  // the opcode.
  if (prefix == 0xF2) {
    switch (op) {
    case 0x10: return "movsd V,W";
    case 0x11: return "movsd W,V";
    case 0x2A: return "cvtsi2sd V,Ev";
    case 0x51: return "sqrtsd V,W";
    case 0x58: return "addsd V,W";
    case 0x59: return "mulsd V,W";
    case 0x5C: return "subsd V,W";
    case 0x5E: return "divsd V,W";
    }
  } else if (prefix == 0x66) {
    if (op == 0x28) return "movapd V,W";
    if (op == 0x2E) return "ucomisd V,W";
    if (op == 0xC5) return "pextrw Gv,W,Iu";
  }
  return 0;
}

static const char *const reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
// As byte registers, numbers 4 to 7 are the high halves of the first four, not parts of esp to
// edi.
static const char *const reg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
static const char *const segNames[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

struct DisState {
  // The next byte to decode. Everything that reads the instruction advances it, so at the end it
  // gives the length.
  const uint8_t *p;
  // Operand and address size, true for 32 bits: set from the mode, then toggled by the 66 and 67
  // prefixes.
  bool op32, addr32;
  int seg;                // -1 none
  DisNameRegister nameRegister;
  DisNameAddress nameAddress;
  char text[160];
  // Length of text, kept below its size so that text always stays terminated. Setting it back
  // erases what was written since.
  size_t len;
  // ModRM
  bool haveModRM;
  // Meaningful only once haveModRM is set by fetchModRM.
  int mod, reg, rm;
};

static void put(DisState &s, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(s.text + s.len, sizeof s.text - s.len, fmt, ap);
  va_end(ap);
  // vsnprintf answers the length it wanted, not what fitted, so len is held at 159 at most;
  // otherwise the next call would compute a size below zero.
  if (n > 0) s.len = s.len + (size_t)n < sizeof s.text ? s.len + n : sizeof s.text - 1;
}

// Values from -9 to 9 print in decimal, others in hexadecimal with the sign in front: -16 gives
// -0x10. The negation is done in 64 bits because the lowest 32-bit value has no positive
// counterpart.
static void putSigned(DisState &s, int32_t v) {
  if (v >= -9 && v <= 9) put(s, "%ld", (long)v);
  else if (v > 0) put(s, "0x%lx", (unsigned long)v);
  else put(s, "-0x%lx", (unsigned long)(-(int64_t)v));
}

static void putUnsigned(DisState &s, uint32_t v) {
  if (v <= 9) put(s, "%lu", (unsigned long)v);
  else put(s, "0x%lx", (unsigned long)v);
}

static uint32_t fetch(DisState &s, int bytes) {
  uint32_t v = 0;
  // Little-endian: the bytes 34 12 give 0x1234.
  for (int i = 0; i < bytes; i++) v |= (uint32_t)*s.p++ << (8 * i);
  return v;
}

// The cast to the narrow type extends the sign: the single byte FE gives -2.
static int32_t fetchSigned(DisState &s, int bytes) {
  uint32_t v = fetch(s, bytes);
  if (bytes == 1) return (int8_t)v;
  if (bytes == 2) return (int16_t)v;
  return (int32_t)v;
}

// size: 1 byte, 2 word, 4 dword
static void putReg(DisState &s, int r, int size) {
  if (size == 1) { put(s, "%%%s", reg8[r]); return; }
  // The caller's names apply to 32-bit registers only and print without a percent sign; a null
  // name falls back to the usual one.
  if (size == 4 && s.nameRegister) {
    const char *name = s.nameRegister(r);
    if (name) { put(s, "%s", name); return; }
  }
  // Skipping the leading e of the 32-bit name gives the 16-bit one: eax becomes ax.
  put(s, "%%%s", size == 4 ? reg32[r] : reg32[r] + 1);
}

static void putAddrReg(DisState &s, int r) { putReg(s, r, 4); }

// The r/m and reg operands share one byte, so whichever is rendered first reads it and the other
// finds it here. 45 splits into mod 1, reg 0, r/m 5.
static void fetchModRM(DisState &s) {
  if (s.haveModRM) return;
  uint8_t m = *s.p++;
  s.mod = m >> 6;
  s.reg = (m >> 3) & 7;
  s.rm = m & 7;
  s.haveModRM = true;
}

static void putSegment(DisState &s) {
  if (s.seg >= 0) put(s, "%%%s:", segNames[s.seg]);
}

// The bytes after 8B in 8B 44 8B 08 show the path: ModRM 44 has mod 1 and r/m 4, so SIB 8B follows
// with scale 2, index 1 and base 3, then the displacement 8. The text is 8(%ebx,%ecx,4).
static void putMemory32(DisState &s) {
  int base = s.rm, index = -1, scale = 0;
  bool noBase = false;
  // R/m 4 does not mean esp here but that a SIB byte follows; esp as a base is reached through
  // that byte.
  if (s.rm == 4) {
    uint8_t sib = *s.p++;
    scale = sib >> 6;
    index = (sib >> 3) & 7;
    base = sib & 7;
    // Index 4 means no index: esp cannot be scaled.
    if (index == 4) index = -1;
    // Base 5 with mod 0 stands for a 32-bit displacement without a base; a plain (%ebp) needs mod
    // 1 with a displacement of 0.
    if (base == 5 && s.mod == 0) noBase = true;
  } else if (s.rm == 5 && s.mod == 0) {
    noBase = true;
  }
  int32_t disp = 0;
  bool haveDisp = false;
  // The displacement follows the SIB byte in the code, so it can be read only now, though it
  // prints before the registers.
  if (s.mod == 1) { disp = fetchSigned(s, 1); haveDisp = true; }
  else if (s.mod == 2 || noBase) { disp = fetchSigned(s, 4); haveDisp = true; }
  putSegment(s);
  if (haveDisp) putSigned(s, disp);
  // An absolute address: the displacement is the whole operand, without parentheses.
  if (noBase && index < 0) return;
  put(s, "(");
  if (!noBase) putAddrReg(s, base);
  if (index >= 0) {
    put(s, ",");
    putAddrReg(s, index);
    put(s, ",%d", 1 << scale);
  }
  put(s, ")");
}

static void putMemory16(DisState &s) {
  // In 16-bit addressing the r/m field picks one of eight fixed combinations and there is no SIB
  // byte. With mod 0, r/m 6 gives up %bp for a plain 16-bit address.
  static const char *const pairs[8] = {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "%bp", "%bx"};
  int32_t disp = 0;
  bool haveDisp = false, noBase = false;
  if (s.mod == 1) { disp = fetchSigned(s, 1); haveDisp = true; }
  else if (s.mod == 2) { disp = fetchSigned(s, 2); haveDisp = true; }
  else if (s.rm == 6) { disp = fetchSigned(s, 2); haveDisp = true; noBase = true; }
  putSegment(s);
  if (haveDisp) putSigned(s, disp);
  if (!noBase) put(s, "(%s)", pairs[s.rm]);
}

// The r/m operand: a register of the given size or a memory operand.
static void putRM(DisState &s, int size) {
  fetchModRM(s);
  // Mod 3 names a register, so no SIB byte or displacement follows.
  if (s.mod == 3) { putReg(s, s.rm, size); return; }
  if (s.addr32) putMemory32(s);
  else putMemory16(s);
}

static void putTarget(DisState &s, uint32_t target) {
  // Without a name the target prints as an underscore and hexadecimal digits: 0x8048 becomes
  // _8048.
  const char *name = s.nameAddress ? s.nameAddress(target) : 0;
  if (name) put(s, "%s", name);
  else put(s, "_%lx", (unsigned long)target);
}

// One operand of a template (code at c, length n), written to the text.
static void putOperand(DisState &s, const char *c, size_t n, uint32_t start, uint8_t opcode) {
  int vsize = s.op32 ? 4 : 2;
  char kind = c[0];
  char size = n > 1 ? c[n - 1] : 0;
  int bytes = size == 'b' || size == 'u' ? 1 : size == 'w' ? 2 : vsize;
  // The fixed operands are matched before the switch, where AL would otherwise be taken for the
  // far pointer code A.
  if (n == 2 && c[0] == 'A' && c[1] == 'L') { putReg(s, 0, 1); return; }
  if (n == 2 && c[0] == 'C' && c[1] == 'L') { putReg(s, 1, 1); return; }
  if (n == 2 && c[0] == 'D' && c[1] == 'X') { put(s, "(%%dx)"); return; }
  // Three letters with a small e can only be eAX; the two-letter es goes on to the segment names
  // at the end.
  if (n == 3 && c[0] == 'e') { putReg(s, 0, vsize); return; }
  if (n == 1 && c[0] == '1') { put(s, "$1"); return; }
  switch (kind) {
  case 'E': putRM(s, bytes); return;
  case 'M': putRM(s, vsize); return;
  case 'G': fetchModRM(s); putReg(s, s.reg, bytes); return;
  case 'S': fetchModRM(s); put(s, "%%%s", s.reg < 6 ? segNames[s.reg] : "?"); return;
  case 'V': fetchModRM(s); put(s, "%%xmm%d", s.reg); return;
  case 'W':
    fetchModRM(s);
    // The SSE2 r/m field names an xmm register under mod 3, and the usual memory operand
    // otherwise.
    if (s.mod == 3) put(s, "%%xmm%d", s.rm);
    else putRM(s, vsize);
    return;
  case 'Z': putReg(s, opcode & 7, bytes); return;
  case 'I':
    put(s, "$");
    // A byte of F8 prints as $-8 here, but as $0xf8 under the suffix u.
    if (size == 's') putSigned(s, fetchSigned(s, 1));
    else if (size == 'u') putSigned(s, (int32_t)fetch(s, 1));
    else if (size == 'w') putSigned(s, (int32_t)fetch(s, 2));
    else putSigned(s, fetchSigned(s, bytes));
    return;
  case 'J': {
    int32_t rel = fetchSigned(s, size == 'b' ? 1 : vsize);
    // Displacements count from the end of the instruction. J is the only operand of its templates,
    // so p already stands there: EB FE at 0x1000 has next 0x1002 and displacement -2, hence target
    // 0x1000.
    uint32_t next = start + (uint32_t)(s.p - (const uint8_t *)(uintptr_t)start);
    uint32_t target = next + (uint32_t)rel;
    // With a 16-bit operand size the instruction pointer wraps at 64K, and so must the target.
    if (!s.op32 && size != 'b') target &= 0xFFFF;
    putTarget(s, target);
    return;
  }
  case 'O':
    putSegment(s);
    // The width of an absolute offset follows the address size, not the operand size.
    putUnsigned(s, fetch(s, s.addr32 ? 4 : 2));
    return;
  case 'A': {
    // The code holds the offset first and the segment after it, while the text shows the segment
    // first.
    uint32_t offset = fetch(s, vsize);
    uint32_t segment = fetch(s, 2);
    put(s, "0x%lx:", (unsigned long)segment);
    putUnsigned(s, offset);
    return;
  }
  }
  // segment register names (push es ...)
  put(s, "%%%.*s", (int)n, c);
}

static bool isByteOperation(const char *mnemonic, const char *ops) {
  // The movz and movs families already tell their source size in the mnemonic, so a further b
  // would be wrong.
  if (!ops || strncmp(mnemonic, "movz", 4) == 0 || strncmp(mnemonic, "movs", 4) == 0) return false;
  for (const char *c = ops; *c; c++)
    if ((c[0] == 'E' || c[0] == 'Z') && c[1] == 'b') return true;
  // The accumulator forms have no E or Z operand to tell the size: AL stands first as in "mov
  // AL,Ob", or after the comma as in "out DX,AL".
  return strncmp(ops, "AL", 2) == 0 || strstr(ops, ",AL") != 0;
}

// Formats a template: mnemonic (with the byte suffix), then the operands in
// reverse (AT&T) order.  The operand bytes are consumed in Intel order, so
// each operand is rendered first and the texts are joined afterwards.
static void putTemplate(DisState &s, const char *mnemonic, size_t mlen, const char *ops, uint32_t start,
                        uint8_t opcode, const char *prefix) {
  put(s, "%s%.*s", prefix, (int)mlen, mnemonic);
  if (!ops) return;
  char mn[16];
  snprintf(mn, sizeof mn, "%.*s", (int)mlen, mnemonic);
  if (isByteOperation(mn, ops)) put(s, "b");
  char rendered[3][80];
  int count = 0;
  size_t head = s.len;
  const char *c = ops;
  while (*c && count < 3) {
    const char *e = strchr(c, ',');
    size_t n = e ? (size_t)(e - c) : strlen(c);
    // putOperand can only append to the text, so each operand is written there, copied to rendered
    // and erased again by setting len back.
    size_t before = s.len;
    putOperand(s, c, n, start, opcode);
    snprintf(rendered[count++], sizeof rendered[0], "%.*s", (int)(s.len - before), s.text + before);
    s.len = before;
    s.text[s.len] = 0;
    c += n;
    if (*c == ',') c++;
  }
  s.len = head;
  s.text[s.len] = 0;
  // AT&T syntax marks an indirect target with a star. Direct calls and jumps have J or A operands,
  // so an E operand tells them apart: FF D0 prints call *%eax.
  bool indirect = strcmp(mn, "call") == 0 || strcmp(mn, "jmp") == 0 || strcmp(mn, "lcall") == 0 ||
                  strcmp(mn, "ljmp") == 0;
  put(s, " ");
  // Joined from the last to the first, with a comma after all but the final one: 89 D8 matches
  // "mov Ev,Gv" and prints mov %ebx,%eax.
  for (int i = count - 1; i >= 0; i--) {
    if (indirect && ops[0] == 'E') put(s, "*");
    put(s, "%s%s", rendered[i], i ? "," : "");
  }
}

// Memory forms: the row is the escape byte less D8, the column the reg field. DD 45 F8 is row 5,
// column 0, and prints fldl -8(%ebp). A 0 makes putFloat fail.
static const char *const fpMemory[8][8] = {
  {"fadds", "fmuls", "fcoms", "fcomps", "fsubs", "fsubrs", "fdivs", "fdivrs"},
  {"flds", 0, "fsts", "fstps", "fldenv", "fldcw", "fnstenv", "fnstcw"},
  {"fiaddl", "fimull", "ficoml", "ficompl", "fisubl", "fisubrl", "fidivl", "fidivrl"},
  {"fildl", "fisttpl", "fistl", "fistpl", 0, "fldx", 0, "fstpx"},
  {"faddl", "fmull", "fcoml", "fcompl", "fsubl", "fsubrl", "fdivl", "fdivrl"},
  {"fldl", "fisttpll", "fstl", "fstpl", "frstor", 0, "fnsave", "fnstsw"},
  {"fiadds", "fimuls", "ficoms", "ficomps", "fisubs", "fisubrs", "fidivs", "fidivrs"},
  {"filds", "fisttps", "fists", "fistps", "fbld", "fildll", "fbstp", "fistpll"},
};
// Register forms by escape and reg field ("fadd" ST(i)); 0 = see fpSingles.
static const char *const fpRegister[8][8] = {
  {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"},
  {"fld", "fxch", 0, 0, 0, 0, 0, 0},
  {"fcmovb", "fcmove", "fcmovbe", "fcmovu", 0, 0, 0, 0},
  {"fcmovnb", "fcmovne", "fcmovnbe", "fcmovnu", 0, "fucomi", "fcomi", 0},
  {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"},
  {"ffree", 0, "fst", "fstp", "fucom", "fucomp", 0, 0},
  {"faddp", "fmulp", 0, 0, "fsubp", "fsubrp", "fdivp", "fdivrp"},
  {0, 0, 0, 0, 0, "fucomip", "fcomip", 0},
};

// Instructions selected by the whole ModRM byte, with no register left to name. For D9 the table
// starts at E0, so D9 E8 is entry 8, fld1.
static const char *fpSingle(uint8_t esc, uint8_t modrm) {
  if (esc == 0xD9) {
    static const char *const d9[32] = {
      "fchs", "fabs", 0, 0, "ftst", "fxam", 0, 0, "fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz", 0,
      "f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp",
      "fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos",
    };
    if (modrm == 0xD0) return "fnop";
    if (modrm >= 0xE0) return d9[modrm - 0xE0];
  }
  if (esc == 0xDA && modrm == 0xE9) return "fucompp";
  if (esc == 0xDB && modrm == 0xE2) return "fnclex";
  if (esc == 0xDB && modrm == 0xE3) return "fninit";
  if (esc == 0xDE && modrm == 0xD9) return "fcompp";
  if (esc == 0xDF && modrm == 0xE0) return "fnstsw %ax";
  return 0;
}

static bool putFloat(DisState &s, uint8_t esc, const char *prefix) {
  // Only looked at, not consumed: for a memory form putRM fetches it again, while the register
  // forms step over it themselves.
  uint8_t modrm = *s.p;
  int e = esc - 0xD8;
  if ((modrm >> 6) != 3) {
    const char *m = fpMemory[e][(modrm >> 3) & 7];
    // Nothing has been printed or consumed at this point, so the caller can still show the escape
    // as a plain byte.
    if (!m) return false;
    put(s, "%s%s ", prefix, m);
    putRM(s, 4);
    return true;
  }
  const char *single = fpSingle(esc, modrm);
  if (single) { s.p++; put(s, "%s%s", prefix, single); return true; }
  const char *m = fpRegister[e][(modrm >> 3) & 7];
  if (!m) return false;
  s.p++;
  // The low three bits number the stack register: D8 C1 prints fadd ST(1).
  put(s, "%s%s ST(%d)", prefix, m, modrm & 7);
  return true;
}

// Decodes one instruction, prints it to stream without a newline and answers the address of the
// next. It reads the bytes where they lie, so the address must be readable memory.
uint32_t disInstruction(uint32_t address, FILE *stream, DisNameRegister nameRegister,
                        DisNameAddress nameAddress, int mode32) {
  DisState s;
  s.p = (const uint8_t *)(uintptr_t)address;
  s.op32 = s.addr32 = mode32 != 0;
  s.seg = -1;
  s.nameRegister = nameRegister;
  s.nameAddress = nameAddress;
  s.len = 0;
  s.text[0] = 0;
  s.haveModRM = false;
  char prefix[32] = "";
  uint8_t last = 0;   // the last of the 66 and F2 prefixes
  for (;;) {
    uint8_t b = *s.p;
    if (b == 0x66 || b == 0xF2) last = b;
    // The numbers are indexes into segNames; with several segment prefixes the last one counts.
    int seg = b == 0x26 ? 0 : b == 0x2E ? 1 : b == 0x36 ? 2 : b == 0x3E ? 3 : b == 0x64 ? 4 : b == 0x65 ? 5 : -1;
    if (seg >= 0) s.seg = seg;
    else if (b == 0x66 && mode32) s.op32 = !s.op32;
    else if (b == 0x67 && mode32) s.addr32 = !s.addr32;
    else if (b == 0xF3) strcat(prefix, "repe ");
    else if (b == 0xF2) strcat(prefix, "rep(ne) ");
    else if (b == 0xF0) strcat(prefix, "lock ");
    else break;
    s.p++;
    // Keeps the strcat calls within the 32 bytes: at most 20 characters stand before an append of
    // at most 8, and the terminator makes 29. The byte after that is decoded as an opcode.
    if (strlen(prefix) > 20) break;
  }
  // The place to go back to when the ModRM byte turns out to name nothing: only the opcode is then
  // consumed, and decoding resumes right behind it.
  const uint8_t *opAt = s.p;
  uint8_t op = *s.p++;
  const char *tmpl;
  bool ok = true;
  if (op == 0x0F) {
    uint8_t op2 = *s.p++;
    tmpl = twoByte(op2);
    const char *sse = last ? sseTwoByte(op2, last) : 0;
    if (sse) {
      // the prefix selects the instruction: no operand size, no repeat
      if (last == 0x66) s.op32 = mode32 != 0;
      // Takes the eight characters of the repeat text out again, since F2 is part of the opcode
      // here: F2 0F 58 C1 prints addsd %xmm1,%xmm0 alone.
      char *rep = strstr(prefix, "rep(ne) ");
      if (last == 0xF2 && rep) memmove(rep, rep + 8, strlen(rep + 8) + 1);
      const char *sp = strchr(sse, ' ');
      putTemplate(s, sse, (size_t)(sp - sse), sp + 1, address, op2, prefix);
    } else if (!tmpl) {
      put(s, ".byte 0x0f,0x%x", op2);
      ok = false;
    } else if (tmpl[0] == '#') {
      fetchModRM(s);
      const char *m = bitGroup[s.reg];
      if (!m) { s.p = opAt + 2; s.haveModRM = false; put(s, ".byte 0x0f,0x%x", op2); ok = false; }
      else putTemplate(s, m, strlen(m), strchr(tmpl, ' ') + 1, address, op2, prefix);
    } else {
      const char *sp = strchr(tmpl, ' ');
      putTemplate(s, tmpl, sp ? (size_t)(sp - tmpl) : strlen(tmpl), sp ? sp + 1 : 0, address, op2, prefix);
    }
  } else if (op >= 0xD8 && op <= 0xDF) {
    if (!putFloat(s, op, prefix)) { s.p = opAt + 1; s.len = 0; put(s, ".byte 0x%x", op); }
  } else if (!(tmpl = oneByte[op])) {
    put(s, ".byte 0x%x", op);
    ok = false;
  } else if (tmpl[0] == '#') {
    // In "#0 Eb,Ib" the group digit is at index 1 and the operands begin at index 3.
    int g = tmpl[1] - '0';
    const char *ops = tmpl + 3;
    fetchModRM(s);
    const char *m = groups[g][s.reg];
    if (!m) {
      s.p = opAt + 1;
      s.haveModRM = false;
      put(s, ".byte 0x%x", op);
    } else if (g == 2 && s.reg < 2) {
      // The template of group 2 lists only the r/m operand, but its first two columns, test, also
      // carry an immediate: a byte for F6, operand size for F7.
      putTemplate(s, m, strlen(m), op == 0xF6 ? "Eb,Ib" : "Ev,Iv", address, op, prefix);
    } else if (g == 4 && (s.reg == 3 || s.reg == 5)) {
      // The far forms take a pointer in memory. The p is no size suffix; the leading E is what
      // brings the operand its star.
      putTemplate(s, m, strlen(m), "Ep", address, op, prefix);
    } else {
      putTemplate(s, m, strlen(m), ops, address, op, prefix);
    }
  } else {
    // A template without a space, such as "ret", has no operands and is a mnemonic to its end.
    const char *sp = strchr(tmpl, ' ');
    putTemplate(s, tmpl, sp ? (size_t)(sp - tmpl) : strlen(tmpl), sp ? sp + 1 : 0, address, op, prefix);
  }
  (void)ok;
  fputs(s.text, stream);
  return address + (uint32_t)(s.p - (const uint8_t *)(uintptr_t)address);
}

// Decodes as 32-bit code; passing each answer back in as the address walks through a stretch of
// code.
uint32_t disDumpInstruction(uint32_t address, FILE *stream, DisNameRegister nameRegister, DisNameAddress nameAddress) {
  return disInstruction(address, stream, nameRegister, nameAddress, 1);
}

// Decodes with 16-bit operands and addresses: B8 34 12 is a complete mov $0x1234,%ax, where the
// 32-bit decoder would take two more bytes.
uint32_t disDumpInstructionRaw(uint32_t address, FILE *stream, DisNameRegister nameRegister, DisNameAddress nameAddress) {
  return disInstruction(address, stream, nameRegister, nameAddress, 0);
}
