#!/usr/bin/env python3
"""Writes src/base/unicode_tables.inc: the character property tables that
src/base/unicode.cpp searches. Uses the Unicode database that ships with
Python (unicodedata), so the tables follow that interpreter's Unicode version,
and, for Default_Ignorable_Code_Point, which unicodedata lacks,
DerivedCoreProperties.txt of Debian's unicode-data package. When that file's
Unicode version is not the interpreter's, the output says which of each it
used.

Run from anywhere:  python3 scripts/gen_unicode_tables.py [DerivedCoreProperties.txt]
The output is committed; rerun after moving to a newer Python to update it.
"""

import pathlib
import re
import sys
import unicodedata

MAX_RUNE = 0x10FFFF
BMP_LAST = 0xFFFF
OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "base" / "unicode_tables.inc"
DERIVED_CORE_PROPERTIES = pathlib.Path("/usr/share/unicode/DerivedCoreProperties.txt")

# The White_Space property, which unicodedata does not expose. Python's
# str.isspace() is Zs plus the bidi classes WS, B and S, which adds the four
# information separators U+001C to U+001F; the check below catches any
# future difference between the two sets.
WHITE_SPACE = (
    list(range(0x0009, 0x000D + 1))
    + [0x0020, 0x0085, 0x00A0, 0x1680]
    + list(range(0x2000, 0x200A + 1))
    + [0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)
INFORMATION_SEPARATORS = set(range(0x001C, 0x001F + 1))

# Full lower-casing maps U+0130 to "i" plus U+0307; its simple mapping is "i".
MULTI_CHARACTER_LOWER = {0x0130: 0x0069}


def require(condition, message):
    # Not assert: the checks must also run under python -O.
    if not condition:
        sys.exit(f"gen_unicode_tables.py: {message}")


def all_runes():
    return range(MAX_RUNE + 1)


def category(cp):
    return unicodedata.category(chr(cp))


def format_runes():
    return [cp for cp in all_runes() if category(cp) == "Cf"]


def white_space_runes():
    derived = [cp for cp in all_runes()
               if chr(cp).isspace() and cp not in INFORMATION_SEPARATORS]
    require(derived == WHITE_SPACE, "str.isspace() no longer matches White_Space")
    return derived


def printable_runes():
    # The set Go's strconv.IsPrint accepts: L, M, N, P, S and the ASCII space.
    return [cp for cp in all_runes() if category(cp)[0] in "LMNPS" or cp == 0x20]


def derived_version(text):
    """The Unicode version that DerivedCoreProperties.txt names in its first line."""
    match = re.match(r"# DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", text)
    require(match is not None, "DerivedCoreProperties.txt does not name its Unicode version")
    return match.group(1)


def default_ignorable_runes(text):
    """Default_Ignorable_Code_Point: lines "first[..last] ; property # comment"."""
    runes = set()
    for line in text.splitlines():
        fields = line.split("#", 1)[0].split(";")
        if len(fields) != 2 or fields[1].strip() != "Default_Ignorable_Code_Point":
            continue
        first, _, last = fields[0].strip().partition("..")
        runes.update(range(int(first, 16), int(last or first, 16) + 1))
    # Spot checks that the file was read as meant: the Hangul fillers, a
    # variation selector, a format character; never a letter or a space.
    for cp in (0x115F, 0x1160, 0x3164, 0xFFA0, 0xFE0F, 0x200B, 0xE0100):
        require(cp in runes, f"U+{cp:04X} is missing from Default_Ignorable_Code_Point")
    for cp in (0x0020, 0x0041, 0x3000, 0x2800):
        require(cp not in runes, f"U+{cp:04X} is no Default_Ignorable_Code_Point")
    return sorted(runes)


def lower_mapping():
    mapping = {}
    for cp in all_runes():
        lowered = chr(cp).lower()
        if len(lowered) == 1:
            if ord(lowered) != cp:
                mapping[cp] = ord(lowered)
        else:
            require(cp in MULTI_CHARACTER_LOWER, f"unexpected full lower-case for U+{cp:04X}")
            mapping[cp] = MULTI_CHARACTER_LOWER[cp]
    return mapping


def to_ranges(runes):
    """Sorted code points to inclusive (first, last) ranges, split at U+FFFF so
    that the BMP part fits 16-bit entries."""
    ranges = []
    for cp in runes:
        if ranges and ranges[-1][1] == cp - 1 and cp != BMP_LAST + 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def to_lower_runs(mapping):
    """Greedy (first, last, stride, delta) runs: every stride-th code point from
    first to last maps to itself plus delta. Runs cover disjoint intervals
    because they take consecutive entries of the sorted mapping, and never
    cross U+FFFF so that the BMP part fits 16-bit entries."""
    runs = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if runs and not (runs[-1][0] <= BMP_LAST < cp):
            first, last, stride, run_delta = runs[-1]
            if run_delta == delta and (first == last or cp - last == stride):
                runs[-1] = (first, cp, cp - last, delta)
                continue
        runs.append((cp, cp, 1, delta))
    return runs


def check_runs(runs, mapping):
    decoded = {}
    for first, last, stride, delta in runs:
        for cp in range(first, last + 1, stride):
            decoded[cp] = cp + delta
    require(decoded == mapping, "lower-case runs do not reproduce the mapping")


def hex_rune(cp):
    return f"0x{cp:04X}"


def emit_table(lines, ctype, name, rows, per_line):
    if not rows:
        lines.append(f"constexpr std::array<{ctype}, 0> {name}{{}};")
        lines.append("")
        return
    lines.append(f"constexpr std::array<{ctype}, {len(rows)}> {name}{{{{")
    for i in range(0, len(rows), per_line):
        lines.append("    " + " ".join(rows[i:i + per_line]))
    lines.append("}};")
    lines.append("")


def split_at_bmp(items):
    small = [item for item in items if item[1] <= BMP_LAST]
    large = [item for item in items if item[0] > BMP_LAST]
    require(len(small) + len(large) == len(items), "an entry crosses U+FFFF")
    return small, large


def emit_ranges(lines, name, runes):
    small, large = split_at_bmp(to_ranges(runes))
    emit_table(lines, "Range16", f"k{name}16", [f"{{{hex_rune(a)}, {hex_rune(b)}}}," for a, b in small], 4)
    emit_table(lines, "Range32", f"k{name}32", [f"{{{hex_rune(a)}, {hex_rune(b)}}}," for a, b in large], 4)
    return 4 * len(small) + 8 * len(large)


def emit_lower_runs(lines, runs):
    small, large = split_at_bmp(runs)
    # BMP characters lower-case within the BMP, so their deltas are stored
    # modulo 2^16 and applied with 16-bit wrap-around.
    for first, last, stride, delta in small:
        require(stride <= 0xFFFF and 0 <= first + delta <= BMP_LAST and 0 <= last + delta <= BMP_LAST,
                f"run at U+{first:04X} does not fit 16-bit entries")
    for first, last, stride, delta in large:
        require(first + delta > BMP_LAST and last + delta <= MAX_RUNE and -(2 ** 31) <= delta < 2 ** 31,
                f"run at U+{first:04X} leaves the supplementary planes")
    emit_table(lines, "LowerRun16", "kLowerRuns16",
               [f"{{{hex_rune(a)}, {hex_rune(b)}, {s}, {hex_rune(d % 0x10000)}}}," for a, b, s, d in small], 3)
    emit_table(lines, "LowerRun32", "kLowerRuns32",
               [f"{{{hex_rune(a)}, {hex_rune(b)}, {s}, {d}}}," for a, b, s, d in large], 2)
    return 8 * len(small) + 16 * len(large)


def generate(derived_text):
    derived = derived_version(derived_text)
    if derived == unicodedata.unidata_version:
        source = f"// Unicode {derived} (Python unicodedata, and DerivedCoreProperties.txt)."
    else:
        source = (f"// Unicode {unicodedata.unidata_version} (Python unicodedata); Default_Ignorable_Code_Point\n"
                  f"// from Unicode {derived} (DerivedCoreProperties.txt).")
    lines = [
        "// Generated by scripts/gen_unicode_tables.py; do not edit by hand.",
        source,
        "// Included by src/base/unicode.cpp, which defines the entry types.",
        "// Ranges {first, last} are inclusive and sorted; tables ending in 16 hold",
        "// code points up to U+FFFF, those ending in 32 the ones above.",
        "",
    ]
    sizes = {}
    lines.append("// General category Cf.")
    sizes["format"] = emit_ranges(lines, "Format", format_runes())
    lines.append("// The White_Space property.")
    sizes["white space"] = emit_ranges(lines, "WhiteSpace", white_space_runes())
    lines.append("// Categories L, M, N, P, S and U+0020.")
    sizes["printable"] = emit_ranges(lines, "Printable", printable_runes())
    lines.append("// The Default_Ignorable_Code_Point property.")
    sizes["default ignorable"] = emit_ranges(lines, "DefaultIgnorable", default_ignorable_runes(derived_text))

    mapping = lower_mapping()
    runs = to_lower_runs(mapping)
    check_runs(runs, mapping)
    lines.append("// Simple lower-case mapping: {first, last, stride, delta} maps")
    lines.append("// first, first + stride, ... up to last to themselves plus delta")
    lines.append("// (in the 16-bit table, plus delta modulo 2^16).")
    sizes["lower"] = emit_lower_runs(lines, runs)
    return "\n".join(lines).rstrip("\n") + "\n", sizes, len(mapping), derived


def main():
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DERIVED_CORE_PROPERTIES
    require(path.is_file(), f"{path} is missing: install Debian's unicode-data, or name the file")
    text, sizes, mapped, derived = generate(path.read_text(encoding="utf-8"))
    if derived != unicodedata.unidata_version:
        print(f"note: Python's Unicode is {unicodedata.unidata_version}, {path.name} is {derived}: "
              f"Default_Ignorable_Code_Point follows {derived}, everything else {unicodedata.unidata_version}",
              file=sys.stderr)
    OUTPUT.write_text(text, encoding="utf-8")
    for name, size in sizes.items():
        print(f"{name}: {size} bytes", file=sys.stderr)
    print(f"lower mapping: {mapped} code points", file=sys.stderr)
    print(f"wrote {OUTPUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
