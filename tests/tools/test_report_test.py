#!/usr/bin/env python3
# scripts/test-report on ctest's JUnit results made here: the suite lines add up to the
# counts the closing line is made from, a real skip is counted and listed with its
# reason, and a child-process hook (skipped "only as the child of ...") is neither.
#   test_report_test.py TEST_REPORT WORK_DIR
import os
import subprocess
import sys

test_report, work = sys.argv[1:3]
os.makedirs(work, exist_ok=True)
failures = []


def expect(name, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else "\n" + detail))
    if not ok:
        failures.append(name)


def skipped_output(test, reason):
    return ("[ RUN      ] %s\nfile.cpp:10: Skipped\n%s\n\n[  SKIPPED ] %s (0 ms)\n" % (test, reason, test))


cases = [
    ('cores.counts', "run", ""),
    ('cores.taskset_limits_the_count', "run", ""),
    ('cores.print_for_parent', "notrun", skipped_output("cores.print_for_parent",
                                                          "only as the child of cores.taskset_limits_the_count")),
    ('cores.one_core', "notrun", skipped_output("cores.one_core", "one core: no mask can hold fewer")),
    ('pool.runs', "fail", "[ RUN      ] pool.runs\nsomething broke\n[  FAILED  ] pool.runs\n"),
    ('viewer_x16', "run", ""),
]
xml = ['<?xml version="1.0" encoding="UTF-8"?>', '<testsuite name="Linux" tests="%d">' % len(cases)]
for name, status, out in cases:
    xml.append('<testcase name="%s" classname="%s" time="0.1" status="%s">' % (name, name, status))
    if status == "notrun":
        xml.append('<skipped message="skipped"/>')
    xml.append("<system-out>%s</system-out>" % out.replace("&", "&amp;").replace("<", "&lt;"))
    xml.append("</testcase>")
xml.append("</testsuite>")
junit = os.path.join(work, "results.xml")
counts = os.path.join(work, "counts")
open(junit, "w").write("\n".join(xml) + "\n")
if os.path.exists(counts):
    os.remove(counts)
run = subprocess.run([sys.executable, test_report, junit, "Release", counts], capture_output=True, text=True)
out = run.stdout
expect("the report runs", run.returncode == 0, run.stderr)
expect("the counts are 3 passed, 1 failed, 1 skipped", open(counts).read() == "3 1 1\n", open(counts).read())
# Each suite line: the suite, then its counts; they add up to the counts above.
total = 0
for line in out.splitlines():
    words = line.split()
    if len(words) >= 3 and not line.startswith("  skipped") and words[1].isdigit():
        total += sum(int(w) for w in words[1::2] if w.isdigit())
expect("the suite lines add up to 5", total == 5, out)
expect("the real skip is listed with its reason", "skipped cores.one_core: one core: no mask can hold fewer" in out, out)
expect("the child hook is not listed", "print_for_parent" not in out and "only as the child" not in out, out)
expect("the failure's output is shown", "something broke" in out, out)
sys.exit(1 if failures else 0)
