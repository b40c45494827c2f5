#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a JUnit XML report with junitparser, as CI servers' importers read
it, and prints what it found, one fact a line, tab-separated:
  suite NAME TESTS FAILURES ERRORS SKIPPED TIMESTAMP
  property NAME VALUE
  case NAME CLASSNAME RESULT SECONDS MESSAGE   (RESULT: passed failure error skipped)
  text NAME LINE                               (each line of a result's text)
  out LINE                                     (each line of the suite's system-out)
Usage: junit_summary.py FILE"""
import sys

from junitparser import JUnitXml, TestSuite


def escaped(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def main():
    xml = JUnitXml.fromfile(sys.argv[1])
    suites = [xml] if isinstance(xml, TestSuite) else list(xml)
    for suite in suites:
        print("\t".join(["suite", escaped(suite.name), str(suite.tests), str(suite.failures),
                         str(suite.errors), str(suite.skipped), str(suite.timestamp)]))
        for prop in suite.properties():
            print("\t".join(["property", escaped(prop.name), escaped(prop.value)]))
        for case in suite:
            results = case.result
            kind = type(results[0]).__name__.lower() if results else "passed"
            message = results[0].message if results else ""
            print("\t".join(["case", escaped(case.name), escaped(case.classname), kind,
                             "%.3f" % case.time, escaped(message)]))
            for result in results:
                for line in (result.text or "").splitlines():
                    print("\t".join(["text", escaped(case.name), escaped(line)]))
        # junitparser reads <system-out> of test cases only; the suite's is
        # read from its element.
        element = suite._elem.find("system-out")
        out = element.text if element is not None else ""
        for line in (out or "").splitlines():
            print("\t".join(["out", escaped(line)]))


if __name__ == "__main__":
    main()
