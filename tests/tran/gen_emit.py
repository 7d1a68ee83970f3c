#!/usr/bin/env python3
"""Writes emit_cases.inc: each emitter call with the bytes GNU as (`as --32`)
assembles from the instruction it must produce, and objdump's text of them.
{load}/{store}/{disp8}/{disp32} select the encoding the translator uses where
the assembler has a choice.  Where the translator's fixed form is one the
assembler never picks (the A3 and 3D short forms, 6A for small pushes), the
case gives the bytes of that form after "!" and objdump alone confirms them.  Targets of relative jumps are written relative
to the instruction's start (`.+n`); the C++ call receives the same target.
Run from this directory."""
import subprocess, tempfile, os, re

CASES = [
    ("tEmitMovRR(o, rEAX, rEBX)", "mov %ebx,%eax"),
    ("tEmitMovRR(o, rEBP, rESP)", "mov %esp,%ebp"),
    ("tEmitMovRR(o, rESP, rEBP)", "mov %ebp,%esp"),
    ("tEmitMovRM(o, rEAX, rEBP, -8)", "mov -8(%ebp),%eax"),
    ("tEmitMovRM(o, rEAX, rEBP, 0)", "mov 0(%ebp),%eax"),
    ("tEmitMovRM(o, rEDX, rESI, 0)", "mov (%esi),%edx"),
    ("tEmitMovRM(o, rEDI, rESI, 8)", "mov 8(%esi),%edi"),
    ("tEmitMovRM(o, rEBX, rESP, 0)", "mov (%esp),%ebx"),
    ("tEmitMovRM(o, rECX, rESP, 8)", "mov 8(%esp),%ecx"),
    ("tEmitMovRM(o, rEBX, rEBP, -200)", "mov -200(%ebp),%ebx"),
    ("tEmitMovRM(o, rEAX, rEBX, 4)", "mov 4(%ebx),%eax"),
    ("tEmitMovMR(o, rEDX, 0, rEBX)", "mov %ebx,(%edx)"),
    ("tEmitMovMR(o, rEDX, 12, rEBX)", "mov %ebx,12(%edx)"),
    ("tEmitMovMR(o, rEBP, -24, rEBX)", "mov %ebx,-24(%ebp)"),
    ("tEmitMovMR(o, rEBP, 128, rEAX)", "mov %eax,128(%ebp)"),
    ("tEmitMovRI(o, rEBX, 0x12345678)", "mov $0x12345678,%ebx"),
    ("tEmitMovRI(o, rESI, 4003)", "mov $4003,%esi"),
    ("tEmitMovRAbs(o, rECX, 0x0804a000)", "mov 0x0804a000,%ecx"),
    ("tEmitMovAbsR(o, 0x0804a000, rEAX)", "!890500a00408"),
    ("tEmitMovAbsR(o, 0x0804a000, rEDX)", "mov %edx,0x0804a000"),
    ("tEmitLea(o, rEAX, rESP, -8)", "lea -8(%esp),%eax"),
    ("tEmitLea(o, rEAX, rESP, -400)", "lea -400(%esp),%eax"),
    ("tEmitLea(o, rEAX, rECX, 24)", "lea 24(%ecx),%eax"),
    ("tEmitTagInt(o, rEBX, rEBX)", "lea 3(,%ebx,4),%ebx"),
    ("tEmitTagInt(o, rEAX, rESI)", "lea 3(,%esi,4),%eax"),
    ("tEmitPushR(o, rEBP)", "push %ebp"),
    ("tEmitPushR(o, rEDI)", "push %edi"),
    ("tEmitPopR(o, rESI)", "pop %esi"),
    ("tEmitPushI(o, 3)", "push $3"),
    ("tEmitPushI(o, (uint32_t)-128)", "push $-128"),
    ("tEmitPushI(o, 127)", "push $127"),
    ("tEmitPushI(o, 128)", "push $128"),
    ("tEmitPushI(o, 0x0a0b0c0d)", "push $0x0a0b0c0d"),
    ("tEmitPushI32(o, 7)", "!6807000000"),
    ("tEmitPushM(o, rEBP, -16)", "pushl -16(%ebp)"),
    ("tEmitPushM(o, rEBP, 0)", "pushl 0(%ebp)"),
    ("tEmitPushM(o, rEAX, 0)", "pushl (%eax)"),
    ("tEmitPushM(o, rEBP, -1024)", "pushl -1024(%ebp)"),
    ("tEmitPushM(o, rESP, 4)", "pushl 4(%esp)"),
    ("tEmitAluRR(o, aluCmp, rEAX, rEDX)", "{load} cmp %edx,%eax"),
    ("tEmitAluRR(o, aluAdd, rEDI, rEDX)", "{load} add %edx,%edi"),
    ("tEmitAluRR(o, aluSub, rEDI, rEDX)", "{load} sub %edx,%edi"),
    ("tEmitAluRR(o, aluXor, rECX, rECX)", "{load} xor %ecx,%ecx"),
    ("tEmitAluRR(o, aluAnd, rEBX, rESI)", "{load} and %esi,%ebx"),
    ("tEmitAluRR(o, aluOr, rEBX, rESI)", "{load} or %esi,%ebx"),
    ("tEmitAluRM(o, aluCmp, rEDX, rECX, 12)", "cmp 12(%ecx),%edx"),
    ("tEmitAluRM(o, aluAdd, rECX, rEDX, 8)", "add 8(%edx),%ecx"),
    ("tEmitAluRI(o, extAdd, rEBX, 4)", "add $4,%ebx"),
    ("tEmitAluRI(o, extSub, rEBX, -8)", "sub $-8,%ebx"),
    ("tEmitAluRI(o, extCmp, rESI, 3)", "cmp $3,%esi"),
    ("tEmitAluRI(o, extAnd, rEAX, 3)", "and $3,%eax"),
    ("tEmitAluRI(o, extAnd, rECX, 0x7FF)", "and $0x7ff,%ecx"),
    ("tEmitAluRI(o, extCmp, rEAX, 0x20000000)", "!81f800000020"),
    ("tEmitAluRI(o, extAdd, rESP, 4)", "add $4,%esp"),
    ("tEmitAluRI(o, extOr, rEBX, 3)", "or $3,%ebx"),
    ("tEmitAluRI(o, extXor, rEBX, 128)", "xor $128,%ebx"),
    ("tEmitCmpRAbs(o, rESP, 0x0804b010)", "cmp 0x0804b010,%esp"),
    ("tEmitCmpRAbs(o, rEAX, 0x0804b010)", "cmp 0x0804b010,%eax"),
    ("tEmitShiftRI(o, 7, rEBX, 2)", "sar $2,%ebx"),
    ("tEmitShiftRI(o, 4, rESI, 2)", "shl $2,%esi"),
    ("tEmitShiftRI(o, 5, rEDX, 16)", "shr $16,%edx"),
    ("tEmitTestRegBit1(o, rEBX)", "testb $2,%bl"),
    ("tEmitTestRegBit1(o, rEAX)", "!f6c002"),
    ("tEmitTestRegBit1(o, rESI)", "bt $1,%esi"),
    ("tEmitTestRegBit1(o, rEDI)", "bt $1,%edi"),
    ("tEmitCallRel(o, tAddr(o) + 0x105)", "call .+0x105"),
    ("tEmitCallRel(o, tAddr(o) - 0x40)", "call .-0x40"),
    ("tEmitJmpRel(o, tAddr(o) + 0x305)", "jmp .+0x305"),
    ("tEmitJmpShort(o, tAddr(o) + 2)", "jmp .+2"),
    ("tEmitJmpShort(o, tAddr(o) - 20)", "jmp .-20"),
    ("tEmitJccShort(o, ccNE, tAddr(o) + 9)", "jne .+9"),
    ("tEmitJccShort(o, ccB, tAddr(o) - 50)", "jb .-50"),
    ("tEmitJccLong(o, ccAE, tAddr(o) - 0x100)", "{disp32} jae .-0x100"),
    ("tEmitJccLong(o, ccE, tAddr(o) + 0x10)", "{disp32} je .+0x10"),
    ("tEmitCallReg(o, rEAX)", "call *%eax"),
    ("tEmitJmpReg(o, rECX)", "jmp *%ecx"),
    ("tEmitRet(o, 0)", "ret"),
    ("tEmitRet(o, 8)", "ret $8"),
    ("tEmitLoadCount(o, rECX, 0)", "{load} xor %ecx,%ecx"),
    ("tEmitLoadCount(o, rECX, 5)", "{load} xor %ecx,%ecx; mov $5,%cl"),
    ("tEmitLoadCount(o, rEBX, 255)", "{load} xor %ebx,%ebx; mov $255,%bl"),
    ("tEmitLoadCount(o, rEBX, 256)", "mov $256,%ebx"),
]

def assemble(src):
    with tempfile.TemporaryDirectory() as d:
        if src.startswith("!"):
            src = ".byte " + ",".join("0x" + src[i:i + 2] for i in range(1, len(src), 2))
        s, o, b = os.path.join(d, "a.s"), os.path.join(d, "a.o"), os.path.join(d, "a.bin")
        with open(s, "w") as f:
            f.write(".text\n" + src.replace("; ", "\n") + "\n")
        subprocess.run(["as", "--32", "-o", o, s], check=True)
        subprocess.run(["objcopy", "-O", "binary", "-j", ".text", o, b], check=True)
        data = open(b, "rb").read()
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386", b],
                             capture_output=True, text=True, check=True).stdout
    texts = [re.sub(r"\s+", " ", m.group(1)).strip()
             for m in re.finditer(r"^\s*[0-9a-f]+:\t[0-9a-f ]+\t(.*)$", out, re.M)]
    return data.hex(), "; ".join(texts)

with open("emit_cases.inc", "w") as f:
    f.write("// Written by gen_emit.py (bytes from GNU as, text from objdump); do not edit.\n")
    for call, src in CASES:
        hexs, text = assemble(src)
        f.write('{[](uint8_t *o) { return %s; }, "%s", "%s"},  // %s\n' % (call, hexs, text, src))
