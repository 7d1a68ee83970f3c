#!/usr/bin/env python3
"""Writes disasm_cases.inc: instruction bytes and the listing text the
disassembler must print for them.  The text is objdump's (GNU binutils,
`objdump -D -b binary -m i386`), rewritten into the listing's conventions:
one blank after the mnemonic; immediates and displacements signed, -9..9 in
decimal, else 0x / -0x hex; absolute offsets of the A0-A3 forms unsigned;
relative targets as _<hex offset from the instruction's buffer start>;
byte operations suffixed "b"; no l/w size suffix on other mnemonics;
movzbl/movzwl/movsbl/movswl as movzb/movz/movsb/movs; x87 registers as
ST(i); an absent SIB index (%eiz) left out.  Run from this directory."""
import re, subprocess, tempfile, os

CASES = """
8b45f8 8b4580 8b4500 8b03 8b4304 8b5a04 8b1c24 8b442408 8b8424c8000000 8b0d78563412
8b0c88 89d8 89c3 89e5 89ec 891a 895a08 89f2 89df 89fb 890578563412
b878563412 bbffff0000 bb03000000 be08000000 b9e8030000 b301 b1ff 33c9 33db 33d2
03fa 2bfa 3bc2 3bc6 3bde 3b510c 3b5000 23de 0bde 33de 3bf3 3b05f0debc0a 3b25f0debc0a
83c302 83eb04 83c404 83c5f0 83edf0 83e003 83f801 83f8ff 83fe03 83e17f 81e1ff070000 81e3ffffff0f
81f8d0070000 81faf7ffffff 81c198190000 83c032 83c10c
50 51 52 53 55 56 57 58 59 5e 5f 5d 6a05 6aff 6803000000 68fcffffff ff30 ff7500 ff70fc ff7608 ffb080000000
e800000000 e9fbffffff eb00 ebfe 7410 75f0 72fe 7305 0f8400000000 0f83f0ffffff 0f82fa000000
ffd0 ffe1 ff15f0debc0a c3 c20800 c21000
8d4424fc 8d8424f0feffff 8d1c9d03000000 8d049d03000000 8d4424f8 8d8000000000 8d6d00 8d442000 668d442000 8d5e03 8d4103 8d8110010000
0fbae601 0fbae71b 0fbae001 f6c302 f6c001 f6c201
c1fb02 c1e602 c1e002 c1ea10 c1f802 c1e103 d3e0 d3f8
0fafde 0fb600 0fb7c8 0fbec1 0fbf08 0fb708
4e 41 40 43 48 4b
99 90 cc cd80 f4 9c 9d fc
c7410800000880 c70000000000 66b8ffff 66894304 8a03 8803 880424 c60001
a178563412 a378563412 a005000000 a278563412
85c9 85c0 84c0 a802 a9ff000000 f7d8 f7d0 f7e1 f7f9 f7c100010000 fe01 ff00 ff4004 8f00
0fa2 0fa0 0fa1 0fa8 0fa9
26a100000000 648b0500000000 2e8b00 658b4004
d9c1 d9e0 d9e8 d9ee dec1 ddd8 d9c9
d945fc dd45f8 dd19 d919 db0424 df2c24 dd5df8 db7df0 d8c1 dbe3
f20f1000 f20f1008 f20f10c8 f20f10d0 f20f10c2 f20f11410c f20f11510c f20f2ac8 f20f5100 f20f58c1 f20f59c1 f20f5cc1
f20f5ec1 f20f5902 f20f5c4610 660f2ec8 660f2ec1 660fc5c003 660f28c1 660f28e2
"""

def objdump(data):
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        name = f.name
    try:
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386", name],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(name)
    lines = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", line)
        if m:
            lines.append((int(m.group(1), 16), m.group(2).split(), m.group(3)))
    return lines

BYTE_REGS = {"%al", "%cl", "%dl", "%bl", "%ah", "%ch", "%dh", "%bh"}
WORD_REGS = {"%ax", "%cx", "%dx", "%bx", "%sp", "%bp", "%si", "%di"}
PLAIN = {"mov", "push", "pop", "cmp", "add", "sub", "and", "or", "xor", "adc", "sbb", "test",
         "inc", "dec", "not", "neg", "mul", "imul", "div", "idiv", "shl", "shr", "sar", "rol",
         "ror", "rcl", "rcr", "bt", "bts", "btr", "btc", "lea", "call", "jmp"}
RENAME = {"movzbl": "movzb", "movzwl": "movz", "movsbl": "movsb", "movswl": "movs",
          "fstpt": "fstpx", "fldt": "fldx"}

def signed_text(v):
    if -9 <= v <= 9:
        return str(v)
    return "0x%x" % v if v > 0 else "-0x%x" % -v

def to_signed(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v

def listing(text, data, first_opcode):
    text = text.split(" <")[0].strip()
    parts = text.split(None, 1)
    mnem = parts[0]
    prefix = ""
    while mnem in ("repz", "repnz", "lock") and len(parts) > 1:
        prefix += {"repz": "repe ", "repnz": "rep(ne) ", "lock": "lock "}[mnem]
        parts = parts[1].split(None, 1)
        mnem = parts[0]
    ops = parts[1].strip() if len(parts) > 1 else ""
    ops = ops.replace(",%eiz,1)", ")")
    counted = ops[4:] if mnem.startswith(("sh", "sa", "ro", "rc")) and ops.startswith("%cl,") else ops
    regs = set(re.findall(r"%[a-z]+", counted))
    byte_op = bool(regs & BYTE_REGS) and mnem not in RENAME
    word_op = bool(regs & WORD_REGS)
    mnem = RENAME.get(mnem, mnem)
    if mnem.endswith("b") and mnem[:-1] in PLAIN:
        mnem, byte_op = mnem[:-1], True
    elif mnem[-1:] in ("l", "w") and mnem[:-1] in PLAIN:
        word_op = word_op or mnem.endswith("w")
        mnem = mnem[:-1]
    bits = 8 if byte_op else 16 if word_op else 32
    if mnem.startswith("j") or mnem in ("call", "loop", "loope", "loopne", "jecxz"):
        if re.fullmatch(r"0x[0-9a-f]+", ops):
            ops = "_%x" % int(ops, 16)
    ops = re.sub(r"\$0x([0-9a-f]+)", lambda m: "$" + signed_text(to_signed(int(m.group(1), 16), bits)), ops)
    ops = re.sub(r"(-?)0x([0-9a-f]+)(?=\()",
                 lambda m: signed_text(-int(m.group(2), 16) if m.group(1) else int(m.group(2), 16)), ops)
    if 0xA0 <= first_opcode <= 0xA3:
        ops = re.sub(r"(?<![\w$(])0x([0-9a-f]+)(?![\w(])",
                     lambda m: str(int(m.group(1), 16)) if int(m.group(1), 16) <= 9 else m.group(0), ops)
    else:
        ops = re.sub(r"(?<![\w$(%_])0x([0-9a-f]+)(?![\w(])",
                     lambda m: signed_text(to_signed(int(m.group(1), 16), 32)), ops)
    ops = re.sub(r"%st\((\d)\),%st\b", r"ST(\1)", ops)
    ops = re.sub(r"%st,%st\((\d)\)", r"ST(\1)", ops)
    ops = re.sub(r"%st\((\d)\)", r"ST(\1)", ops)
    if byte_op:
        mnem += "b"
    return prefix + mnem + (" " + ops if ops else "")

def main():
    rows = []
    for hexs in CASES.split():
        if len(hexs) % 2:
            continue
        data = bytes.fromhex(hexs)
        lines = objdump(data)
        first = lines[0]
        if len(lines) != 1 or first[2].startswith("(bad)"):
            raise SystemExit("not one instruction: " + hexs)
        i = 0
        while data[i] in (0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3):
            i += 1
        rows.append((hexs, listing(first[2], data, data[i]), first[2].split(" <")[0].strip()))
    with open("disasm_cases.inc", "w") as f:
        f.write("// Written by gen_disasm.py from objdump output; do not edit.\n")
        for hexs, text, raw in rows:
            f.write('{"%s", "%s"},  // objdump: %s\n' % (hexs, text, re.sub(r"\s+", " ", raw)))

main()
