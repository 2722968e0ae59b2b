"""Checks that go on after a failure, for the test scripts that walk through a user's steps: each
failed check is printed at once and counted; the script's exit code comes from the count."""

import sys

failures = []


def check(condition, what):
    """True when the condition holds; otherwise prints and counts what failed."""
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def finish(name):
    """Prints the outcome; the exit code (0 when every check held)."""
    print("%s: %s" % (name, "%d check(s) failed" % len(failures) if failures else "every check held"))
    return 1 if failures else 0
