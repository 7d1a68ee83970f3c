# Writes lib/CharacterTable.som: the code point ranges of letters
# (str.isalpha) and of white space (str.isspace) as Python's unicodedata
# has them.
import os
import unicodedata


def ranges(pred):
    out, start = [], None
    for c in range(0x110000):
        if pred(chr(c)):
            if start is None:
                start = c
        elif start is not None:
            out.append((start, c - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


def literal(rs):
    numbers = [str(n) for r in rs for n in r]
    lines, line = [], ""
    for n in numbers:
        if len(line) + len(n) + 1 > 100:
            lines.append(line)
            line = ""
        line += (" " if line else "") + n
    lines.append(line)
    return "#(\n      " + "\n      ".join(lines) + ")"


text = f'''"Character classes of code points, from Unicode {unicodedata.unidata_version}:
 sorted ranges (first, last) of the letters and of the white space.
 Written by tools/gen_character_table.py."
CharacterTable = Object (
  ----
  isLetter: code = ( ^self in: self letters has: code )
  isWhiteSpace: code = ( ^self in: self spaces has: code )
  in: ranges has: code = (
    | low high mid |
    low := 1.
    high := ranges length / 2.
    [low <= high] whileTrue: [
      mid := low + high / 2.
      code < (ranges at: mid * 2 - 1)
        ifTrue: [high := mid - 1]
        ifFalse: [
          code <= (ranges at: mid * 2) ifTrue: [^true].
          low := mid + 1]].
    ^false )
  letters = ( ^{literal(ranges(str.isalpha))} )
  spaces = ( ^{literal(ranges(str.isspace))} )
)
'''
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "lib", "CharacterTable.som"), "w") as f:
    f.write(text)
