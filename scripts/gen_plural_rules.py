#!/usr/bin/env python3
"""Writes src/i18n/plural_rules.inc, the cardinal plural rules of every language
of the Unicode CLDR as C++ functions, and tests/i18n/plural_samples.inc, CLDR's
own sample numbers for each language and category, which the tests check the
functions against. Reads CLDR's common/supplemental/plurals.xml (Debian's
unicode-cldr-core package) and parses its rule syntax.

Run from anywhere:  python3 scripts/gen_plural_rules.py [--cldr PLURALS.XML]
The output is committed; rerun after moving to a newer CLDR to update it.
--check compares the committed files with what the data gives and fails on a
difference (scripts/test runs it as the suite plural-rules).
"""

import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parent.parent
RULES_OUTPUT = ROOT / "src" / "i18n" / "plural_rules.inc"
SAMPLES_OUTPUT = ROOT / "tests" / "i18n" / "plural_samples.inc"
DEFAULT_CLDR = pathlib.Path("/usr/share/unicode/cldr/common/supplemental/plurals.xml")

CATEGORIES = ["zero", "one", "two", "few", "many", "other"]
OPERANDS = set("nifvtwce")
# Range expansion of the samples ("2~16", "0.0~1.5") stops here; CLDR's ranges
# are far shorter.
MAX_RANGE_STEPS = 1000


def fail(message):
    # Not assert: the checks must also run under python -O.
    sys.exit(f"gen_plural_rules.py: {message}")


# --- the rule syntax ------------------------------------------------------------

TOKEN = re.compile(r"\s*(\.\.|!=|[=%,]|[a-z]+|\d+)")


def tokenize(text):
    tokens, pos = [], 0
    text = text.rstrip()
    while pos < len(text):
        match = TOKEN.match(text, pos)
        if not match:
            fail(f"cannot read the rule at {text[pos:]!r}")
        tokens.append(match.group(1))
        pos = match.end()
        while pos < len(text) and text[pos].isspace():
            pos += 1
    return tokens


class Parser:
    """condition = and_condition ('or' and_condition)*;
    and_condition = relation ('and' relation)*;
    relation = expr ('is' 'not'? | 'not'? 'in' | 'not'? 'within' | '=' | '!=') range_list;
    expr = operand (('mod' | '%') value)?"""

    def __init__(self, text):
        self.tokens = tokenize(text)
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def take(self, expected=None):
        token = self.peek()
        if token is None or (expected is not None and token != expected):
            fail(f"expected {expected or 'more'} in {' '.join(self.tokens)!r}, found {token!r}")
        self.pos += 1
        return token

    def condition(self):
        alternatives = [self.and_condition()]
        while self.peek() == "or":
            self.take()
            alternatives.append(self.and_condition())
        if self.peek() is not None:
            fail(f"unexpected {self.peek()!r} in {' '.join(self.tokens)!r}")
        return alternatives

    def and_condition(self):
        relations = [self.relation()]
        while self.peek() == "and":
            self.take()
            relations.append(self.relation())
        return relations

    def value(self):
        token = self.take()
        if not token.isdigit():
            fail(f"expected a number, found {token!r}")
        return int(token)

    def relation(self):
        operand = self.take()
        if operand not in OPERANDS:
            fail(f"unknown operand {operand!r}")
        modulus = None
        if self.peek() in ("mod", "%"):
            self.take()
            modulus = self.value()
            if modulus == 0:
                fail("modulus 0")
        negated, within = False, False
        word = self.take()
        if word == "is":
            if self.peek() == "not":
                self.take()
                negated = True
            return (operand, modulus, negated, False, [(self.value(), None)])
        if word == "not":
            negated = True
            word = self.take()
        if word == "!=":
            negated = True
        elif word == "within":
            within = True
        elif word not in ("=", "in"):
            fail(f"unknown relation {word!r}")
        return (operand, modulus, negated, within, self.range_list())

    def range_list(self):
        ranges = [self.range()]
        while self.peek() == ",":
            self.take()
            ranges.append(self.range())
        return ranges

    def range(self):
        low = self.value()
        if self.peek() == "..":
            self.take()
            high = self.value()
            if high < low:
                fail(f"empty range {low}..{high}")
            return (low, high)
        return (low, None)


# --- C++ from the parsed rules ----------------------------------------------------

# PluralOperands members: n is i plus the fraction f; c is a synonym of e.
MEMBER = {"i": "o.i", "f": "o.f", "t": "o.t", "v": "o.v", "w": "o.w", "e": "o.e", "c": "o.e"}


def relation_cpp(relation):
    operand, modulus, negated, within, ranges = relation
    base = MEMBER.get(operand, "o.i")
    expr = f"{base} % {modulus}" if modulus else base
    fractional = operand == "n"
    parts = []
    for low, high in ranges:
        if high is None:
            parts.append(f"{expr} == {low}")
        elif within and fractional:
            # n within low..high holds for every number between, fractions included.
            lower = f"{expr} >= {low} && " if low else ""
            parts.append(f"({lower}({expr} < {high} || ({expr} == {high} && o.f == 0)))")
        elif low == 0:
            # The operands are unsigned: no lower bound to test.
            parts.append(f"{expr} <= {high}")
        else:
            parts.append(f"({expr} >= {low} && {expr} <= {high})")
    test = parts[0] if len(parts) == 1 else "(" + " || ".join(parts) + ")"
    if fractional and not within:
        # n equals or lies in a set of integers only when it has no fraction.
        test = f"(o.f == 0 && {test})"
    if not negated:
        return test
    return f"!{test}" if test.startswith("(") else f"!({test})"


def condition_cpp(alternatives):
    ors = []
    for relations in alternatives:
        ands = [relation_cpp(r) for r in relations]
        ors.append(" && ".join(ands) if len(alternatives) == 1 else "(" + " && ".join(ands) + ")")
    return " || ".join(ors)


# --- samples --------------------------------------------------------------------

SAMPLE = re.compile(r"^(\d+)(?:\.(\d+))?(?:[ce](\d+))?$")


def parse_sample(text):
    match = SAMPLE.match(text)
    if not match:
        fail(f"cannot read the sample {text!r}")
    return match.group(1), match.group(2) or "", match.group(3)


def expand_range(first, last):
    """'2~16' or '0.0~1.5': every number from first to last in steps of the last
    digit of first."""
    a, b = parse_sample(first), parse_sample(last)
    if a[2] is not None or b[2] is not None or len(a[1]) != len(b[1]):
        fail(f"unexpected sample range {first}~{last}")
    digits = len(a[1])
    low, high = int(a[0] + a[1]), int(b[0] + b[1])
    if high < low or high - low > MAX_RANGE_STEPS:
        fail(f"sample range {first}~{last} too long")
    out = []
    for scaled in range(low, high + 1):
        text = str(scaled).rjust(digits + 1, "0")
        out.append(text if digits == 0 else f"{text[:-digits]}.{text[-digits:]}")
    return out


def samples_of(text):
    samples = []
    for kind, body in re.findall(r"@(integer|decimal)([^@]*)", text):
        for item in body.split(","):
            item = item.strip()
            if item in ("", "…", "..."):
                continue
            if "~" in item:
                first, last = item.split("~")
                samples.extend(expand_range(first.strip(), last.strip()))
            else:
                parse_sample(item)
                samples.append(item)
    return samples


# --- reading plurals.xml -----------------------------------------------------------

def read_rule_sets(path):
    try:
        tree = ElementTree.parse(path)
    except (OSError, ElementTree.ParseError) as err:
        fail(f"cannot read {path}: {err} (install Debian's unicode-cldr-core)")
    # The version is a fixed attribute of the DTD beside the data.
    dtd = path.parent.parent / "dtd" / "ldmlSupplemental.dtd"
    found = re.search(r'cldrVersion CDATA #FIXED "([^"]+)"', dtd.read_text(encoding="utf-8")) if dtd.exists() else None
    version_text = found.group(1) if found else "(version unknown)"
    sets = []
    for rules in tree.getroot().iter("plurals"):
        if rules.get("type", "cardinal") != "cardinal":
            continue
        for group in rules.iter("pluralRules"):
            locales = group.get("locales", "").split()
            body = []
            for rule in group.iter("pluralRule"):
                category = rule.get("count")
                if category not in CATEGORIES:
                    fail(f"unknown category {category!r} for {locales}")
                text = rule.text or ""
                condition = text.split("@", 1)[0].strip()
                body.append((category, condition, samples_of(text)))
            sets.append((locales, body))
    if not sets:
        fail(f"no cardinal plural rules in {path}")
    return version_text, sets


# --- output ---------------------------------------------------------------------

def generate(path):
    version, sets = read_rule_sets(path)
    rules = [
        "// Generated by scripts/gen_plural_rules.py; do not edit by hand.",
        f"// Cardinal plural rules of the Unicode CLDR {version} (common/supplemental/plurals.xml).",
        "// Included by src/i18n/plural.cpp, which defines PluralOperands and the entry type.",
        "",
    ]
    samples = [
        "// Generated by scripts/gen_plural_rules.py; do not edit by hand.",
        f"// The sample numbers of the Unicode CLDR {version} for each language's plural",
        "// categories: {rule set, category, number as written}; kPluralSampleCodes",
        "// names the codes of each rule set. Included by plural_test.cpp.",
        "",
        "constexpr PluralSample kPluralSamples[] = {",
    ]
    sample_codes = ["constexpr std::string_view kPluralSampleCodes[] = {"]
    table = []
    for index, (locales, body) in enumerate(sets):
        mask = 0
        lines = [f"// {' '.join(locales)}"]
        lines.append(f"PluralCategory pluralRule{index}([[maybe_unused]] const PluralOperands& o) {{")
        for category, condition, _ in body:
            mask |= 1 << CATEGORIES.index(category)
            if category == "other":
                if condition:
                    fail(f"'other' with a condition for {locales}")
                continue
            if not condition:
                fail(f"{category!r} without a condition for {locales}")
            lines.append(f"    // {category}: {condition}")
            lines.append(f"    if ({condition_cpp(Parser(condition).condition())}) return PluralCategory::{category};")
        if not mask & (1 << CATEGORIES.index("other")):
            fail(f"no 'other' for {locales}")
        lines.append("    return PluralCategory::other;")
        lines.append("}")
        lines.append("")
        rules.extend(lines)
        codes = " ".join(locale.lower().replace("-", "_") for locale in locales)
        for code in codes.split():
            table.append((code, index, mask))
        sample_codes.append(f'    "{codes}",')
        for category, _, numbers in body:
            for number in numbers:
                samples.append(f'    {{{index}, PluralCategory::{category}, "{number}"}},')
    table.sort()
    codes = [code for code, _, _ in table]
    if len(set(codes)) != len(codes):
        fail("a language has two rule sets")
    rules.append("// Sorted by code; forms is the set of categories, bit 1 << category.")
    rules.append(f"constexpr std::array<PluralRuleEntry, {len(table)}> kPluralRules{{{{")
    for code, index, mask in table:
        rules.append(f'    {{"{code}", pluralRule{index}, 0x{mask:02X}}},')
    rules.append("}};")
    samples.append("};")
    samples.append("")
    samples.extend(sample_codes)
    samples.append("};")
    return "\n".join(rules) + "\n", "\n".join(samples) + "\n", len(sets), len(table)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cldr", type=pathlib.Path, default=DEFAULT_CLDR, help="CLDR's plurals.xml")
    parser.add_argument("--check", action="store_true", help="compare with the committed files")
    args = parser.parse_args()
    rules, samples, sets, languages = generate(args.cldr)
    outputs = [(RULES_OUTPUT, rules), (SAMPLES_OUTPUT, samples)]
    if args.check:
        stale = [str(path.relative_to(ROOT)) for path, text in outputs
                 if not path.exists() or path.read_text(encoding="utf-8") != text]
        if stale:
            fail(f"{', '.join(stale)} differ from {args.cldr}: run scripts/gen_plural_rules.py")
        print(f"plural rules: {sets} rule sets for {languages} languages, as committed", file=sys.stderr)
        return
    for path, text in outputs:
        path.write_text(text, encoding="utf-8")
        print(f"wrote {path}", file=sys.stderr)
    print(f"{sets} rule sets for {languages} languages", file=sys.stderr)


if __name__ == "__main__":
    main()
