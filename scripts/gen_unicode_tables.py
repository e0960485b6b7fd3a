#!/usr/bin/env python3
"""Writes src/base/unicode_tables.inc: the character property tables that
src/base/unicode.cpp searches. Uses only the Unicode database that ships with
Python (unicodedata), so the tables follow that interpreter's Unicode version.

Run from anywhere:  python3 scripts/gen_unicode_tables.py
The output is committed; rerun after moving to a newer Python to update it.
"""

import pathlib
import sys
import unicodedata

MAX_RUNE = 0x10FFFF
BMP_LAST = 0xFFFF
OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "base" / "unicode_tables.inc"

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


def generate():
    lines = [
        "// Generated by scripts/gen_unicode_tables.py; do not edit by hand.",
        f"// Unicode {unicodedata.unidata_version} (Python unicodedata).",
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

    mapping = lower_mapping()
    runs = to_lower_runs(mapping)
    check_runs(runs, mapping)
    lines.append("// Simple lower-case mapping: {first, last, stride, delta} maps")
    lines.append("// first, first + stride, ... up to last to themselves plus delta")
    lines.append("// (in the 16-bit table, plus delta modulo 2^16).")
    sizes["lower"] = emit_lower_runs(lines, runs)
    return "\n".join(lines).rstrip("\n") + "\n", sizes, len(mapping)


def main():
    text, sizes, mapped = generate()
    OUTPUT.write_text(text, encoding="utf-8")
    for name, size in sizes.items():
        print(f"{name}: {size} bytes", file=sys.stderr)
    print(f"lower mapping: {mapped} code points", file=sys.stderr)
    print(f"wrote {OUTPUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
