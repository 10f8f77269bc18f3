#!/usr/bin/env python3
"""picture_figures.py: the keyboard pictures' sizes beside their references.

usage: picture_figures.py BENCH_KEYBOARD OUT_JSON

Runs BENCH_KEYBOARD --save-pictures (one keyboard's two pictures and one
floor keyboard's: tiles decoded once, zlib level 1), recompresses copies of
ours with `optipng -o2` where optipng is installed, and prints the bytes per
picture (the mean of upper and lower) of each, with the ratios and goals.
All in this run, from the same pictures. Exits 0 whether or not the goals are
met; a figure that could not be measured is reported as such.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

GOAL_MAX_BYTES = 16 * 1024
GOAL_MAX_FLOOR_RATIO = 0.9


def mean_size(folder, prefix):
    sizes = [os.path.getsize(os.path.join(folder, prefix + name)) for name in ("upper.png", "lower.png")]
    return sum(sizes) / 2.0


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    bench, out = argv[1:]
    row = {"name": "bytes per keyboard picture", "value": None, "floor": None, "optipng": None,
           "goal": "<= %d and <= %g x the floor's" % (GOAL_MAX_BYTES, GOAL_MAX_FLOOR_RATIO),
           "met": False}
    with tempfile.TemporaryDirectory() as folder:
        try:
            subprocess.run([bench, "--save-pictures", folder], check=True, capture_output=True)
            row["value"] = mean_size(folder, "")
            row["floor"] = mean_size(folder, "floor_")
            if shutil.which("optipng"):
                for name in ("upper.png", "lower.png"):
                    shutil.copy(os.path.join(folder, name), os.path.join(folder, "optipng_" + name))
                    subprocess.run(["optipng", "-quiet", "-o2", os.path.join(folder, "optipng_" + name)],
                                   check=True, capture_output=True)
                row["optipng"] = mean_size(folder, "optipng_")
            else:
                row["note"] = "optipng is not installed"
        except (OSError, subprocess.CalledProcessError) as e:
            row["note"] = "not measured: %s" % e
    if row["value"] is not None:
        row["floor_ratio"] = round(row["value"] / row["floor"], 3)
        row["met"] = row["value"] <= GOAL_MAX_BYTES and row["floor_ratio"] <= GOAL_MAX_FLOOR_RATIO
        if row["optipng"]:
            row["optipng_ratio"] = round(row["value"] / row["optipng"], 3)
    print("\n%-28s %10s %10s %7s %10s %7s  %s" % ("keyboard pictures", "ours", "floor", "ratio",
                                                 "optipng-o2", "ratio", "goal"))
    if row["value"] is None:
        print("%-28s not measured (%s)" % (row["name"], row.get("note", "")))
    else:
        print("%-28s %10.0f %10.0f %7.3f %10s %7s  %s %s" % (
            row["name"], row["value"], row["floor"], row["floor_ratio"],
            "%.0f" % row["optipng"] if row["optipng"] else "-",
            "%.3f" % row["optipng_ratio"] if row["optipng"] else "-", row["goal"],
            "met" if row["met"] else "NOT MET"))
        print("  bytes of the PNG files (mean of upper and lower); floor: the same keyboard from "
              "tiles with zlib level 1; optipng -o2: our two files recompressed")
    with open(out, "w") as f:
        json.dump({"figures": [row]}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
