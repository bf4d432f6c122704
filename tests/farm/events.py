#!/usr/bin/env python3
"""Checks the JSON lines of quorlane-cli convert --json collected from a batch.

  events.py JSONL... --inputs LIST [--finished|--skipped|--failed|--unfinished|--stopped|--done LIST]...
            --out DIR

Each LIST is a file with one input path a line. Every input of --inputs must end exactly one way:
one "finished" event with an output in DIR (--finished), one "skipped" event (--skipped), or
"failed" events and nothing else (--failed), or neither a finished nor a skipped event, as a
conversion killed from outside (--unfinished), a "stopped" event and neither of them (--stopped),
or one finished or one skipped event (--done).
Every line must be a JSON object. Prints what is
wrong and exits 1; prints nothing and exits 0 when all is as expected.
"""
import argparse
import collections
import json
import os
import sys


def read_list(path):
    if not path:
        return []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("jsonl", nargs="+")
    ap.add_argument("--inputs", required=True)
    ap.add_argument("--finished")
    ap.add_argument("--skipped")
    ap.add_argument("--failed")
    ap.add_argument("--unfinished")
    ap.add_argument("--done")
    ap.add_argument("--stopped")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    problems = []
    events = collections.defaultdict(lambda: collections.Counter())
    outputs = collections.defaultdict(list)
    for name in args.jsonl:
        with open(name, encoding="utf-8", errors="surrogateescape") as f:
            for number, line in enumerate(f, 1):
                try:
                    event = json.loads(line)
                except ValueError:
                    problems.append(f"{name}:{number}: not a JSON line: {line[:120]!r}")
                    continue
                if not isinstance(event, dict) or "event" not in event:
                    problems.append(f"{name}:{number}: no event: {line[:120]!r}")
                    continue
                kind = event["event"]
                if kind in ("finished", "skipped", "failed", "stopped"):
                    events[event.get("input")][kind] += 1
                if kind == "finished":
                    outputs[event.get("input")].append(event.get("output"))

    expected = {}
    for kind in ("finished", "skipped", "failed", "unfinished", "done", "stopped"):
        for path in read_list(getattr(args, kind)):
            expected[path] = kind
    inputs = read_list(args.inputs)
    for path in inputs:
        if path not in expected:
            problems.append(f"the test gave no outcome for {path}")
    for path in events:
        if path not in inputs:
            problems.append(f"an event for an input outside the batch: {path!r}")

    for path in inputs:
        seen = events.get(path, collections.Counter())
        want = expected.get(path)
        if want == "failed":
            if seen["failed"] == 0 or seen["finished"] or seen["skipped"]:
                problems.append(f"{path}: expected to fail, events {dict(seen)}")
            continue
        if want == "stopped":
            if seen["stopped"] == 0 or seen["finished"] or seen["skipped"]:
                problems.append(f"{path}: expected to be stopped, events {dict(seen)}")
            continue
        if want == "unfinished":
            if seen["finished"] or seen["skipped"]:
                problems.append(f"{path}: stopped from outside, yet events {dict(seen)}")
            continue
        if want == "done":
            # Converted by this run or found converted: a host can finish a file and die
            # before its word arrives, and the file's second try then finds it done.
            want = "finished" if seen["finished"] else "skipped"
        other = {k: v for k, v in seen.items() if k != want and v}
        if seen[want] != 1 or other:
            problems.append(f"{path}: expected one {want}, events {dict(seen)}")
        if want == "finished":
            for out in outputs[path]:
                if os.path.dirname(out) != args.out.rstrip("/") or not os.path.isfile(out):
                    problems.append(f"{path}: finished into {out!r}, not a file in {args.out}")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
