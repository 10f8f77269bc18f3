#!/usr/bin/env python3
"""report.py: one table of the benchmark figures, each beside its reference.

usage: report.py OUT_JSON BENCH_JSON... [--memory FILE]

Reads the Google Benchmark JSON outputs (median aggregates of repeated runs)
and, optionally, the peak-memory record written by run.sh (one line: the peak
resident size in KiB and the exit status of render-host, or "not measured
(reason)"). Prints the table and writes the same rows to OUT_JSON. Exits 0
whether or not the targets are met; a figure that could not be measured is
reported as such, never filled in.
"""
import json
import sys

# Every row: figure name, what it measures, reference name (or None), what the
# reference measures, and the targets: at most `max_ratio` times the
# reference and/or at most `max_us` microseconds.
RSA = "RSAEncrypt(modulusHex, messageHex): hex in, hex out, modulus parsed per call"
RSA_REF = "EVP_PKEY_encrypt RSA_NO_PADDING on the same bytes, context made once"
ROWS = [
    ("RSAEncrypt/1024", RSA, "OpenSSL_RSA_raw/1024", RSA_REF, {"max_ratio": 2.0}),
    ("RSAEncrypt/2048", RSA, "OpenSSL_RSA_raw/2048", RSA_REF, {"max_ratio": 1.5}),
    ("RSAEncrypt/4096", RSA, "OpenSSL_RSA_raw/4096", RSA_REF, {"max_ratio": 2.0}),
    ("qn_sm2_encrypt/32", "qn_sm2_encrypt, 32-byte message, key as 04||x||y",
     "OpenSSL_SM2_encrypt/32", "EVP_PKEY_encrypt with the same SM2 key and message", {"max_ratio": 1.2}),
    ("GetSoftKeyboard", "VelardWrap::GetSoftKeyboard: new id, both base64 PNG pictures",
     "PlainKeyboard", "same pictures, MagickWand set up/torn down and every image decoded per picture",
     {"max_ratio": 0.2, "max_us": 12000.0}),
    ("KeyPress/15", "SetPngSoftKeybordPosition to 15 characters + GetLength + GetDegree (rule_3)",
     None, None, {"max_us": 20.0}),
]
ALGORITHMS = ["rsa-pkcs1", "rsa-keyou", "sm2", "rsa-rc4", "rsa-pkcs1_with_rsa-rc4",
              "rsa-keyou_with_rsa-rc4", "sm2_with_rsa-rc4", "sm2_with_sm2"]
for alg in ALGORITHMS:
    ROWS.append(("getValue/" + alg, "PasswordProtecter::getValue, 15 characters, 2048-bit RSA / SM2 keys",
                 "OpenSSL_getValue_ops/" + alg, "the same public-key operations by OpenSSL",
                 {"max_ratio": 1.5}))

MEMORY_TARGET_MIB = 80.0  # render-host on JavaScriptCore (64 MiB on the earlier Duktape layer)
UNIT_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def load_medians(paths):
    """Maps a benchmark name (without the /real_time or /manual_time suffix)
    to its median time in microseconds (the median of the medians when the
    benchmark ran in several rounds), or to an error text."""
    rounds = {}
    errors = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("report: cannot read %s: %s" % (path, e), file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            for suffix in ("/real_time", "/manual_time"):
                if name.endswith(suffix):
                    name = name[: -len(suffix)]
            if b.get("error_occurred"):
                errors[name] = "error: " + b.get("error_message", "?")
            elif b.get("aggregate_name") == "median":
                rounds.setdefault(name, []).append(b["real_time"] * UNIT_US[b.get("time_unit", "ns")])
    medians = {name: median(values) for name, values in rounds.items()}
    medians.update(errors)  # a failed round makes the figure a failure
    return medians


def fmt_time(us):
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return "%.2f us" % us


def target_text(t):
    parts = []
    if "max_us" in t:
        parts.append("<= " + fmt_time(t["max_us"]))
    if "max_ratio" in t:
        parts.append("ratio <= %g" % t["max_ratio"])
    return ", ".join(parts)


def build_rows(medians, memory):
    rows = []
    for name, measures, ref, ref_measures, target in ROWS:
        row = {"name": name, "measures": measures, "median_us": None,
               "reference": ref, "reference_measures": ref_measures,
               "reference_median_us": None, "ratio": None,
               "target": target_text(target), "met": False}
        value = medians.get(name, "not measured (no result)")
        ref_value = medians.get(ref, "not measured (no result)") if ref else None
        problems = [v for v in (value, ref_value) if isinstance(v, str)]
        if not isinstance(value, str):
            row["median_us"] = round(value, 3)
        if ref and not isinstance(ref_value, str):
            row["reference_median_us"] = round(ref_value, 3)
        if problems:
            row["note"] = "; ".join(problems)
        else:
            met = True
            if ref:
                row["ratio"] = round(value / ref_value, 3)
                met = met and value / ref_value <= target.get("max_ratio", float("inf"))
            met = met and value <= target.get("max_us", float("inf"))
            row["met"] = met
        rows.append(row)

    mem = {"name": "peak RSS of render-host, demo flow", "measures":
           "render-host under browser-shell: init inputs, keys, keyboard, clicks, getValue x8",
           "median_us": None, "reference": None, "reference_median_us": None, "ratio": None,
           "target": "<= %g MiB" % MEMORY_TARGET_MIB, "met": False, "peak_mib": None}
    text = memory.strip() if memory is not None else "not measured (no record)"
    fields = text.split()
    if len(fields) == 2 and fields[0].isdigit() and fields[1].lstrip("-").isdigit():
        mib = int(fields[0]) / 1024.0
        mem["peak_mib"] = round(mib, 2)
        if int(fields[1]) != 0:
            mem["note"] = "render-host exited with status %s" % fields[1]
        mem["met"] = mib <= MEMORY_TARGET_MIB and int(fields[1]) == 0
    else:
        mem["note"] = text
    rows.append(mem)
    return rows


def print_table(rows):
    header = ("figure", "median", "reference", "ref median", "ratio", "target", "met")
    lines = []
    for r in rows:
        if r.get("peak_mib") is not None:
            median = "%.1f MiB" % r["peak_mib"]
        else:
            median = fmt_time(r["median_us"]) if r["median_us"] is not None else "-"
        ref_median = fmt_time(r["reference_median_us"]) if r["reference_median_us"] is not None else "-"
        ratio = "%.2f" % r["ratio"] if r["ratio"] is not None else "-"
        met = "yes" if r["met"] else "NO"
        lines.append((r["name"], median, r["reference"] or "(absolute)", ref_median, ratio,
                      r["target"], met))
    widths = [max(len(x[i]) for x in lines + [header]) for i in range(len(header))]
    fmt = "  ".join("%%-%ds" % w for w in widths)
    print(fmt % header)
    print("  ".join("-" * w for w in widths))
    for line, r in zip(lines, rows):
        print(fmt % line)
        if r.get("note"):
            print("    note: " + r["note"])
    print()
    print("What each figure and reference measures:")
    seen = set()
    for r in rows:
        for key, what in ((r["name"], r["measures"]), (r["reference"], r.get("reference_measures"))):
            label = key.split("/")[0] if key else None
            if label and what and (label, what) not in seen:
                seen.add((label, what))
                print("  %-22s %s" % (label, what))
    met = sum(1 for r in rows if r["met"])
    print()
    print("targets met: %d of %d" % (met, len(rows)))


def main(argv):
    args = argv[1:]
    memory = None
    if "--memory" in args:
        i = args.index("--memory")
        try:
            with open(args[i + 1]) as f:
                memory = f.read()
        except (OSError, IndexError):
            memory = "not measured (no record)"
        del args[i:i + 2]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    out, inputs = args[0], args[1:]
    rows = build_rows(load_medians(inputs), memory)
    print_table(rows)
    with open(out, "w") as f:
        json.dump({"figures": rows}, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
