#!/usr/bin/python3
# Prints common/list_font.cpp's width table: the advance in pixels of each byte of the client's
# list font (Arial, cell height 18, weight 300), measured in Liberation Sans Regular, the face
# the client draws Arial with (no lighter weight exists; 300 resolves to Regular).
#
# Run by hand after `apt-get install fonts-liberation python3-freetype`:
#   /usr/bin/python3 tools/fontgen/list_font_widths.py > /tmp/widths.txt
# A positive font height is the cell height (ascent + descent), so the em is
# 18 * unitsPerEm / (usWinAscent + usWinDescent) pixels. Bytes are read as Windows-1252; bytes
# that code page leaves undefined, and the control bytes, draw the face's missing-glyph box.
import freetype

PATH = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"
CELL = 18

face = freetype.Face(PATH)
# Liberation Sans keeps Arial's vertical metrics: its ascender and descender (1854 and -434 of
# 2048) are also its usWinAscent and usWinDescent.
em = CELL * face.units_per_EM / (face.ascender - face.descender)
face.set_char_size(int(round(em * 64)), 0, 72, 72)


def advance(glyph_index):
    face.load_glyph(glyph_index, freetype.FT_LOAD_DEFAULT)
    return (face.glyph.advance.x + 32) >> 6


notdef = advance(0)
widths = []
for b in range(256):
    if b < 32 or b == 127:
        widths.append(notdef)
        continue
    try:
        ch = bytes([b]).decode("cp1252")
    except UnicodeDecodeError:
        widths.append(notdef)
        continue
    gi = face.get_char_index(ord(ch))
    widths.append(advance(gi) if gi else notdef)

print("// em %.3f px" % em)
for row in range(0, 256, 16):
    print("    " + " ".join("%d," % w for w in widths[row:row + 16]))
