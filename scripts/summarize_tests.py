#!/usr/bin/env python3
"""Adds up the GoogleTest XML reports of one test run and prints the summary line.

`failed-runs` in the results folder names every executable that exited non-zero.
One that failed without a report showing a failed test (a crash, a sanitizer
stop) counts as one failed test, so a run never looks greener than it was.
"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    results = pathlib.Path(sys.argv[1])
    failed_runs = (results / "failed-runs").read_text().split()
    passed = failed = 0
    for run in failed_runs:
        report = results / f"{run}.xml"
        if not report.exists() or int(ElementTree.parse(report).getroot().get("failures", 0)) == 0:
            print(f"FAILED {run}: exited with an error and no failed test in its report (see {run}.log)")
            failed += 1
    for report in sorted(results.glob("*.xml")):
        suites = ElementTree.parse(report).getroot()
        for case in suites.iter("testcase"):
            if case.get("status") == "notrun" or case.find("skipped") is not None:
                continue
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1
                print(f"FAILED {report.stem}: {case.get('classname')}.{case.get('name')}")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
