"""Writes the GBK and BIG5 tables that src/platform/text/code_table.h declares. Usage: code_tables.py OUTPUT"""
import sys

NO_CHARACTER = 0xFFFF


def unit_of(code, codec):
    try:
        return ord(code.to_bytes(2, "big").decode(codec))
    except UnicodeDecodeError:
        return NO_CHARACTER


def grid(first_lead, last_lead, trails):
    return [lead << 8 | trail for lead in range(first_lead, last_lead + 1) for trail in trails]


def gbk_codes():
    full = [trail for trail in range(0x40, 0xFF) if trail != 0x7F]
    low = [trail for trail in full if trail <= 0xA0]
    symbols = [code for code in grid(0xA1, 0xA9, full) if unit_of(code, "gbk") != NO_CHARACTER]
    codes = grid(0x81, 0xA0, full) + symbols + grid(0xAA, 0xAF, low) + grid(0xB0, 0xF7, full) + grid(0xF8, 0xFE, low)
    return [code for code in codes if code <= 0xFE4F]


def big5_codes():
    codes = grid(0xA1, 0xF9, [*range(0x40, 0x7F), *range(0xA1, 0xFF)])
    return [code for code in codes if code <= 0xF9D5 and code >> 8 != 0xC8 and not 0xA3C0 <= code <= 0xA3FE]


def table(codec, codes, size, holes=()):
    assert len(codes) == size, f"Python's {codec} codec gives {len(codes)} codes"
    units = [NO_CHARACTER if code in holes else unit_of(code, codec) for code in codes]
    by_unit = sorted((i for i in range(size) if units[i] != NO_CHARACTER), key=units.__getitem__)
    arrays = {f"{codec}_codes": codes, f"{codec}_unicode_charset": units, f"{codec}_by_unit": by_unit}
    lines = [f"constexpr uint16_t {name}[] = {{{','.join(map(str, values))}}};" for name, values in arrays.items()]
    return "\n".join(lines) + f"\nconstinit const code_table {codec.upper()}_TABLE{{{', '.join(arrays)}}};\n"


with open(sys.argv[1], "w", encoding="ascii") as output:
    output.write('#include "platform/text/code_table.h"\nnamespace dravex {\n')
    output.write(table("gbk", gbk_codes(), 21796, holes={0xC7FD, 0xC7FE}))
    output.write(table("big5", big5_codes(), 13712, holes={0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE}))
    output.write("}\n")
