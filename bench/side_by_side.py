#!/usr/bin/env python3
"""The whole program as people run it, beside fair contenders, in one run on the same work.

It generates its own data (CSV rows of 10 numbers that need rounding: more decimals than
printed, negative, large; and 10 texts of varied length, UTF-8 among them; a 1 KiB template
with 20 tags), checks that every contender's output is byte for byte that of `prandle` first,
then measures, each pair of commands taken in turns (A B A B ...) and the median of the runs:

  - `prandle render --csv` to a file against Debian's Python (/usr/bin/python3) running a
    plain script (bench/contender_plain.py), a careful C++ program (bench/contender_runs.cpp)
    and mawk (bench/contender.awk), 10,000 rows;
  - `prandle render` to a standard output redirected to a file against `-o` that file;
  - `prandle print --csv` over TCP to a loopback printer in C (bench/status_sink.c, which
    answers `~HS`) against Python's sendall of the same labels rendered before, one call per
    label (bench/contender_sendall.py); system calls per label from `strace -f -c` (the
    difference between two batch sizes, so that start-up does not count);
  - peak resident memory (the kernel's ru_maxrss of the process) of render and print at two
    batch sizes, of `render --png` at 10 and 10,000 rows, of one label rendered from a large
    template text, of a template import against the text's size, and of `prandle check`;
  - the driver through its C interface (bench/driver_probe.cpp, and the Google Benchmark run
    whose JSON --bench-json names): a number and a text written to a variable, a print to
    /dev/null, template 999 of 1,000 against template 0, and the start-up.

Each goal's ratio is printed with the goal. Figures are from this run only.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HEALTHY_STATUS = (b"\x02030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
                  b"\x02001,0,0,0,1,2,6,0,00000000,1,000\x03\r\n"
                  b"\x021234,0\x03\r\n")

TEXT_TAGS = range(10, 20)
NUMBER_TAGS = range(0, 10)


# --------------------------------------------------------------------------------------------
# Data

def template_text():
    body = "^XA\r\n^CI28\r\n^PW812\r\n^LL1218\r\n"
    for i in range(20):
        kind = "Amount" if i in NUMBER_TAGS else "Name"
        body += "^FO40,%d^A0N,28,28^FD%s %02d: &%d^FS\r\n" % (40 + 50 * i, kind, i, i)
    end = "^XZ\r\n"
    while len(body) + len(end) < 1024:
        room = 1024 - len(body) - len(end)
        take = min(room, 80)
        body += ("^FX" + "x" * (take - 5) + "\r\n") if take >= 6 else " " * room
    body += end
    assert len(body) == 1024, len(body)
    return "[BEGIN] side by side\r\n" + body + "[END]\r\n"


WORDS = ["Acme", "Tools", "Müller", "Straße", "Ærøskøbing", "Łódź", "東京都", "Zoë", "naïve",
         "café", "Ελλάδα", "A", "Supplies", "Harbour", "St.", "Mill", "Road", "Ünal", "Ørsted",
         "Gdańsk", "São", "Paulo", "🙂", "Co.", "Ltd", "x"]


def number_field(rng, i):
    kind = i % 5
    if kind == 0:
        return "%.4f" % rng.uniform(-1000, 1000)       # more decimals than printed, either sign
    if kind == 1:
        return "%.3f" % rng.uniform(1e6, 1e10)         # large
    if kind == 2:
        return "%d.%02d5" % (rng.randint(0, 99), rng.randint(0, 99))  # a 5 past the last printed
    if kind == 3:
        return "-%d.%04d" % (rng.randint(0, 3), rng.randint(0, 9999))  # negative, small
    return "%d" % rng.randint(-99999, 99999)


def write_csv(path, rows, block=10000):
    """Rows of 10 numbers and 10 texts; past `block` rows, the first block again."""
    rng = random.Random(23)
    lines = []
    for r in range(min(rows, block)):
        fields = [number_field(rng, r + i) for i in NUMBER_TAGS]
        fields += [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 7))) for _ in TEXT_TAGS]
        lines.append(",".join(fields) + "\n")
    chunk = "".join(lines)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(",".join("&%d" % i for i in range(20)) + "\n")
        written = 0
        while written + len(lines) <= rows:
            out.write(chunk)
            written += len(lines)
        out.write("".join(lines[:rows - written]))


def many_findings_block():
    """A template of 44-byte line pairs that hold three warnings: two tags above 50, and a
    "//" in field data that starts a comment."""
    lines = "^FO10,10^FD&77 &88^FS\r\n^FO10,40^FDa//b^FS\r\n" * 20
    return "[BEGIN] many findings\r\n^XA\r\n" + lines + "^XZ\r\n[END]\r\n"


def big_templates(path, size, block=None):
    block = block or template_text()
    with open(path, "w", newline="") as out:
        written = 0
        while written < size:
            out.write(block)
            written += len(block)
    return os.path.getsize(path)


# --------------------------------------------------------------------------------------------
# Running

def run(argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE):
    """Wall seconds and peak RSS in KiB of one run, which must succeed.

    The peak comes from GNU time (its %M, the kernel's ru_maxrss of its child): a child forked
    straight from this interpreter would report the interpreter's size from before its exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, env=env,
                              stdout=stdout, stderr=stderr)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(argv),
                                               (done.stderr or b"").decode(errors="replace")))
        return seconds, int(peak.read().split()[-1])


def supports(program, command, option):
    """Whether the program's command has the option (an older build may lack it)."""
    done = subprocess.run([program.prandle, command, "--help"], env=program.env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return option.encode() in done.stdout


def median_time(argv, runs, env=None):
    return statistics.median(run(argv, env)[0] for _ in range(runs))


def interleaved(commands, runs):
    """Medians of wall seconds of commands taken in turns, A B A B ...: a slow spell of the
    machine falls on every command alike. commands: name -> (argv, env, stdout path or None[,
    what to do before each run, untimed])."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (argv, env, stdout, *before) in commands.items():
            for step in before:
                step()
            if stdout:
                with open(stdout, "wb") as out:
                    times[name].append(run(argv, env, stdout=out)[0])
            else:
                times[name].append(run(argv, env)[0])
    return {name: statistics.median(t) for name, t in times.items()}


def syscall_counts(argv, work, env=None):
    """System calls of a run by name, and "total"."""
    trace = os.path.join(work, "strace.txt")
    run(["strace", "-f", "-c", "-o", trace] + argv, env)
    counts = {}
    with open(trace) as f:
        for line in f:
            parts = line.split()
            # "% time seconds usecs/call calls [errors] syscall", then "... total"
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[3].isdigit():
                counts[parts[-1]] = int(parts[3])
    if "total" not in counts:
        sys.exit("strace gave no total")
    return counts


def syscalls(argv, work, env=None):
    return syscall_counts(argv, work, env)["total"]


# --------------------------------------------------------------------------------------------
# The loopback printer: bench/status_sink.c, a process of its own.

class Sink:
    def __init__(self, build, record_dir=None):
        argv = [os.path.join(build, "bin", "status_sink")] + ([record_dir] if record_dir else [])
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.terminate()
        self.process.wait()


# --------------------------------------------------------------------------------------------

class Program:
    """One build of the program: bin/prandle and lib/libprandle.so."""

    def __init__(self, build, work, name):
        self.prandle = os.path.join(build, "bin", "prandle")
        self.library = os.path.join(build, "lib", "libprandle.so")
        self.work = work
        self.name = name
        self.env = dict(os.environ)
        for variable in ("PRANDLE_DRIVER", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(variable, None)

    def settings(self, templates, extra=()):
        path = os.path.join(self.work, "%s-%d.json" % (self.name, len(os.listdir(self.work))))
        run([self.prandle, "init", path, "--templates", templates] + list(extra), self.env)
        return path

    def render(self, settings, rows, out):
        return [self.prandle, "render", settings, "--label", "0", "--decimals", "2", "--csv", rows,
                "-o", out]

    def print(self, settings, rows):
        return [self.prandle, "print", settings, "--label", "0", "--decimals", "2", "--csv", rows]


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True


def ratio_line(goal, text, value, limit, smaller_is_better=True):
    met = value <= limit if smaller_is_better else value >= limit
    print("  goal %s: %s = %.3g (goal %s %g): %s" % (goal, text, value,
                                                    "at most" if smaller_is_better else "at least",
                                                    limit, "met" if met else "NOT met"))


def google_benchmark(path):
    """Median CPU time (ns) of each benchmark of the run, by name; single runs as they are."""
    if not path or not os.path.exists(path):
        return {}
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
        # "print/drvIO/min_time:0.100/repeats:25" -> "print/drvIO"
        name = "/".join(part for part in r["run_name"].split("/")
                        if not part.startswith(("min_time:", "repeats:")))
        times[name] = r["cpu_time"] * unit
    return times


def tcp_settings(program, data, sink, journal=False):
    """A printer at the sink. `init` names a journal beside the settings; the speed figures are
    taken with it off, as a user who wants the wire's speed sets it, and once with it on."""
    extra = ["IO.Type=Ethernet", "IO.Ethernet.Host=127.0.0.1", "IO.Ethernet.Port=%d" % sink.port]
    if not journal and supports(program, "print", "--resume"):
        extra.append("Journal.Path=")
    return program.settings(data["template"], extra)


def measure(program, probe, args, work, data, is_old):
    """The figures of one build that are not timed in turns with a contender, as a dict."""
    f = {}
    rows_small, rows_large = data["rows"][10000], data["rows"][args.old_rows_large if is_old else args.rows_large]
    file_settings = program.settings(data["template"])
    f["settings"] = file_settings

    # render --csv: output checked against the contenders later.
    out = os.path.join(work, program.name + "-render.zpl")
    run(program.render(file_settings, rows_small, out), program.env)
    f["render_output"] = out

    # print --csv over TCP: what the printer received, without the ~HS queries, is the render's.
    record = tempfile.mkdtemp(dir=work)
    sink = Sink(args.build, record)
    run(program.print(tcp_settings(program, data, sink), rows_small), program.env)
    sink.close()
    received = b"".join(open(os.path.join(record, n), "rb").read() for n in sorted(os.listdir(record)))
    f["print_hs_queries"] = received.upper().count(b"~HS")
    record_small = tempfile.mkdtemp(dir=work)
    sink = Sink(args.build, record_small)
    run(program.print(tcp_settings(program, data, sink), data["rows"][1000]), program.env)
    sink.close()
    queries_small = sum(open(os.path.join(record_small, n), "rb").read().upper().count(b"~HS")
                        for n in os.listdir(record_small))
    if received.replace(b"~HS", b"").replace(b"~hs", b"") != open(out, "rb").read():
        sys.exit("%s: the labels printed over TCP are not those rendered" % program.name)
    sink = Sink(args.build)
    settings = tcp_settings(program, data, sink)
    small = syscall_counts(program.print(settings, data["rows"][1000]), work, program.env)
    large = syscall_counts(program.print(settings, rows_small), work, program.env)
    more = {k: large.get(k, 0) - small.get(k, 0) for k in large}
    f["print_syscalls_per_label"] = more["total"] / 9000.0
    # Between two confirmations a label is one send; each "~HS" query is a send of its own
    # and the reads and waits of its answer.
    queries = f["print_hs_queries"] - queries_small
    label_sends = more.get("sendto", 0) + more.get("sendmsg", 0) + more.get("write", 0) - queries
    f["print_syscalls_between"] = label_sends / 9000.0
    f["print_syscalls_per_query"] = (more["total"] - label_sends) / float(queries)
    if supports(program, "print", "--resume"):
        journaled = tcp_settings(program, data, sink, journal=True)
        f["print_journal_syscalls_per_label"] = (
            syscalls(program.print(journaled, rows_small), work, program.env) -
            syscalls(program.print(journaled, data["rows"][1000]), work, program.env)) / 9000.0

    # Peak memory at two batch sizes.
    large = args.old_rows_large if is_old else args.rows_large
    f["rows_large"] = large
    big_out = os.path.join(work, program.name + "-render-large.zpl")
    f["render_rss_small"] = run(program.render(file_settings, rows_small, out), program.env)[1]
    f["render_rss_large"] = run(program.render(file_settings, rows_large, big_out), program.env)[1]
    os.remove(big_out)
    f["print_rss_small"] = run(program.print(settings, rows_small), program.env)[1]
    f["print_rss_large"] = run(program.print(settings, rows_large), program.env)[1]
    sink.close()

    # Label images: peak memory and time at 10 and 10,000 rows.
    for rows in (10, 10000):
        folder = tempfile.mkdtemp(dir=work)
        f["png_s_%d" % rows], f["png_rss_%d" % rows] = run(
            [program.prandle, "render", file_settings, "--label", "0", "--decimals", "2", "--csv",
             data["rows"][rows], "--png", os.path.join(folder, "label.png")], program.env)
        shutil.rmtree(folder)

    # Template import, and one label rendered from the large template text.
    imported = os.path.join(work, program.name + "-import.json")
    f["import_rss"] = run([program.prandle, "init", imported, "--templates", data["big"]], program.env)[1]
    one = os.path.join(work, program.name + "-one.zpl")
    f["large_render_rss"] = run([program.prandle, "render", imported, "--label", "0", "-o", one],
                                program.env)[1]
    os.remove(imported)
    os.remove(one)

    # check of a large template file, its findings (on stderr) thrown away.
    check = lambda *argv: run([program.prandle, "check"] + list(argv), program.env,
                              stderr=subprocess.DEVNULL)
    f["check_rss_tiny"] = check(data["template"])[1]
    f["check_rss_few"] = check(data["big"])[1]
    f["check_s_many"], f["check_rss_many"] = check(data["many"])
    if supports(program, "check", "--json"):
        f["check_json_s_many"], f["check_json_rss_many"] = check("--json", data["many"])

    # The driver through its C interface.
    probe_runs = lambda argv: statistics.median(float(subprocess.check_output(argv)) for _ in range(args.runs))
    f["startup_us"] = statistics.median(
        float(subprocess.check_output([probe, "startup", program.library])) for _ in range(21))
    f["write_ns_probe"] = probe_runs([probe, "writes", program.library, "1000000"])
    f["text_write_ns_probe"] = probe_runs([probe, "textwrites", program.library, "1000000"])
    f["print_dev_null_ns_probe"] = probe_runs([probe, "prints", program.library, "200000"])
    f["template0_ns_probe"] = probe_runs([probe, "template", program.library, "0", "200000"])
    f["template999_ns_probe"] = probe_runs([probe, "template", program.library, "999", "200000"])
    f["large_ns_probe"] = probe_runs([probe, "large", program.library, "2000"])
    for what, n in (("writes", 100000), ("prints", 100000)):
        none = syscalls([probe, what, program.library, "0"], work)
        some = syscalls([probe, what, program.library, str(n)], work)
        f["%s_syscalls_each" % what] = (some - none) / float(n)
    return f


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True,
                        help="build folder (bin/prandle, lib/, bin/driver_probe, the contenders)")
    parser.add_argument("--old", help="an older build folder to measure the same way")
    parser.add_argument("--bench-json", help="Google Benchmark JSON of this run (driver/ benchmarks)")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--rows-large", type=int, default=1000000)
    parser.add_argument("--old-rows-large", type=int, default=100000,
                        help="the older build's large batch (its memory grows with the rows)")
    parser.add_argument("--import-mib", type=int, default=64)
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the interpreter of the Python contenders (Debian's own)")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    probe = os.path.join(args.build, "bin", "driver_probe")
    contender_cpp = os.path.join(args.build, "bin", "contender_runs")
    contender_py = [args.python, os.path.join(here, "contender_plain.py")]
    sendall_py = [args.python, os.path.join(here, "contender_sendall.py")]
    mawk = shutil.which("mawk")

    with tempfile.TemporaryDirectory(prefix="prandle-side-by-side-") as work:
        data = {"template": os.path.join(work, "template.zpl"), "rows": {},
                "big": os.path.join(work, "big-templates.zpl"),
                "many": os.path.join(work, "many-findings.zpl")}
        with open(data["template"], "w", newline="") as t:
            t.write(template_text())
        sizes = {10, 1000, 10000, args.rows_large}
        if args.old:
            sizes.add(args.old_rows_large)
        for rows in sorted(sizes):
            data["rows"][rows] = os.path.join(work, "rows-%d.csv" % rows)
            write_csv(data["rows"][rows], rows)
        big_size = big_templates(data["big"], args.import_mib << 20)
        many_size = big_templates(data["many"], args.import_mib << 20, many_findings_block())

        builds = [("new", args.build)] + ([("old", args.old)] if args.old else [])
        figures = {}
        programs = {}
        for name, build in builds:
            print("measuring %s (%s) ..." % (name, build), flush=True)
            programs[name] = Program(build, work, name)
            figures[name] = measure(programs[name], probe, args, work, data, name == "old")

        # The contenders' outputs, byte for byte the new build's.
        new, program = figures["new"], programs["new"]
        rows = data["rows"][10000]
        outs = {k: os.path.join(work, k + ".zpl") for k in ("python", "cpp", "mawk", "stdout", "o")}
        commands = {
            "prandle": (program.render(new["settings"], rows, outs["o"]), program.env, None),
            "python": (contender_py + [data["template"], rows, "2", outs["python"]], None, None),
            "cpp": ([contender_cpp, data["template"], rows, "2", outs["cpp"]], None, None),
        }
        if mawk:
            commands["mawk"] = ([mawk, "-v", "decimals=2", "-v", "templates=" + data["template"],
                                 "-f", os.path.join(here, "contender.awk"), rows], None, outs["mawk"])
        else:
            print("note: no mawk (apt-get install mawk): its contender is left out")
        commands["stdout"] = (program.render(new["settings"], rows, "-"), program.env, outs["stdout"])
        for name, (argv, env, stdout) in commands.items():
            if stdout:
                with open(stdout, "wb") as o:
                    run(argv, env, stdout=o)
            else:
                run(argv, env)
        for name, path in outs.items():
            if name in commands or name == "o":
                if not same_bytes(path, new["render_output"]):
                    sys.exit("the %s contender's labels differ from prandle's" % name)
        if "old" in figures and not same_bytes(figures["old"]["render_output"], new["render_output"]):
            sys.exit("the old build's labels differ from the new build's")
        print("timing the renders in turns ...", flush=True)
        render_times = interleaved(commands, args.runs)

        # print over TCP against Python's sendall of the labels rendered before.
        sink = Sink(args.build)
        address = "127.0.0.1:%d" % sink.port
        settings = tcp_settings(program, data, sink)
        journaled = tcp_settings(program, data, sink, journal=True)
        labels_1000 = os.path.join(work, "labels-1000.zpl")
        run(program.render(new["settings"], data["rows"][1000], labels_1000), program.env)
        print("timing the prints in turns ...", flush=True)
        # A journaled batch resumes what an earlier batch of the same file left, so each of its
        # runs gets a journal of its own.
        journal_file = json.load(open(journaled))["Journal.Path"]
        def fresh_journal():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(journal_file + suffix):
                    os.remove(journal_file + suffix)
        print_times = interleaved({
            "prandle": (program.print(settings, rows), program.env, None),
            "journal": (program.print(journaled, rows), program.env, None, fresh_journal),
            "python": (sendall_py + [new["render_output"], address], None, None)}, args.runs)
        python_calls = (syscalls(sendall_py + [new["render_output"], address], work) -
                        syscalls(sendall_py + [labels_1000, address], work)) / 9000.0
        sink.close()
        bench = google_benchmark(args.bench_json)

        print("\n== Side by side: 10,000 CSV rows, 1 KiB template with 20 tags (10 numbers at 2 "
              "decimals that need rounding, 10 texts of 1 to 7 words, UTF-8 among them); outputs "
              "byte-identical (checked); times: median of %d runs taken in turns" % args.runs)
        print("%-46s %12s %12s" % ("", "new", "old" if "old" in figures else ""))
        def row(text, key, fmt):
            values = [fmt % figures[n][key] if key in figures[n] else "-" for n, _ in builds]
            print("%-46s %12s %12s" % (text, values[0], values[1] if len(values) > 1 else ""))
        def line(text, value, fmt):
            print("%-46s %12s" % (text, fmt % value))
        line("prandle render --csv -o FILE (s)", render_times["prandle"], "%.4f")
        line("prandle render --csv > FILE (s)", render_times["stdout"], "%.4f")
        line("Python plain script, %s (s)" % args.python, render_times["python"], "%.4f")
        line("C++ runs between tags (s)", render_times["cpp"], "%.4f")
        if "mawk" in render_times:
            line("mawk (s)", render_times["mawk"], "%.4f")
        line("prandle print --csv over TCP (s)", print_times["prandle"], "%.4f")
        line("  the same with its journal on (s)", print_times["journal"], "%.4f")
        line("Python sendall of the rendered labels (s)", print_times["python"], "%.4f")
        line("Python sendall: system calls per label", python_calls, "%.2f")
        row("print: system calls per label", "print_syscalls_per_label", "%.2f")
        row("print: ~HS queries in the batch", "print_hs_queries", "%d")
        row("  system calls a label between the queries", "print_syscalls_between", "%.2f")
        row("  system calls a ~HS query", "print_syscalls_per_query", "%.2f")
        row("  with its journal on: system calls per label", "print_journal_syscalls_per_label", "%.2f")
        row("render: peak RSS at 10,000 rows (KiB)", "render_rss_small", "%d")
        row("render: peak RSS at the large batch (KiB)", "render_rss_large", "%d")
        row("print: peak RSS at 10,000 rows (KiB)", "print_rss_small", "%d")
        row("print: peak RSS at the large batch (KiB)", "print_rss_large", "%d")
        row("  (rows of the large batch)", "rows_large", "%d")
        row("render --png, 10 rows: peak RSS (KiB)", "png_rss_10", "%d")
        row("render --png, 10,000 rows: peak RSS (KiB)", "png_rss_10000", "%d")
        row("render --png, 10 rows (s)", "png_s_10", "%.2f")
        row("render --png, 10,000 rows (s)", "png_s_10000", "%.2f")
        row("template import of %d MiB: peak RSS (KiB)" % args.import_mib, "import_rss", "%d")
        row("one label of the %d MiB text: peak RSS (KiB)" % args.import_mib, "large_render_rss", "%d")
        row("check of the 1 KiB template: peak RSS (KiB)", "check_rss_tiny", "%d")
        row("check, %d MiB, few findings: peak RSS (KiB)" % args.import_mib, "check_rss_few", "%d")
        row("check, %d MiB, many findings: peak RSS (KiB)" % args.import_mib, "check_rss_many", "%d")
        row("check, %d MiB, many findings (s)" % args.import_mib, "check_s_many", "%.2f")
        row("check --json, many findings: peak RSS (KiB)", "check_json_rss_many", "%d")
        row("check --json, many findings (s)", "check_json_s_many", "%.2f")
        row("probe: number write (ns)", "write_ns_probe", "%.1f")
        row("probe: text write (ns)", "text_write_ns_probe", "%.1f")
        row("probe: system calls per variable write", "writes_syscalls_each", "%.2f")
        row("probe: print to File /dev/null (ns)", "print_dev_null_ns_probe", "%.1f")
        row("probe: system calls per print to /dev/null", "prints_syscalls_each", "%.2f")
        row("probe: print template 0 of 1,000 (ns)", "template0_ns_probe", "%.1f")
        row("probe: print template 999 of 1,000 (ns)", "template999_ns_probe", "%.1f")
        row("probe: print a 128 KiB label (ns)", "large_ns_probe", "%.0f")
        row("start-up: dlopen+settings+start+stop (us)", "startup_us", "%.1f")

        print("\n== Goals (new build)")
        ratio_line("1", "Python plain script / prandle render",
                   render_times["python"] / render_times["prandle"], 4, False)
        ratio_line("1", "prandle render / C++ runs between tags",
                   render_times["prandle"] / render_times["cpp"], 0.8)
        if "mawk" in render_times:
            print("  (mawk / prandle render: %.3g)" % (render_times["mawk"] / render_times["prandle"]))
        ratio_line("2", "render > FILE / render -o FILE", render_times["stdout"] / render_times["prandle"], 1)
        ratio_line("3", "prandle print / Python sendall", print_times["prandle"] / print_times["python"], 1.5)
        print("  (with its journal on: %.3g; the journal's cost %.1f us a label)"
              % (print_times["journal"] / print_times["python"],
                 (print_times["journal"] - print_times["prandle"]) / 10000 * 1e6))
        print("  (a ~HS confirmation every %.0f labels)" % (10000.0 / max(1, new["print_hs_queries"])))
        ratio_line("3", "system calls a label between confirmations",
                   new["print_syscalls_between"], 1.0)
        print("  (%.2f a label with the confirmations' own, %.1f a ~HS query)"
              % (new["print_syscalls_per_label"], new["print_syscalls_per_query"]))
        ratio_line("4", "number write, ns (probe)", new["write_ns_probe"], 150)
        ratio_line("4", "text write, ns (probe)", new["text_write_ns_probe"], 150)
        if "driver/variable_write" in bench:
            ratio_line("4", "number write, ns (Google Benchmark)", bench["driver/variable_write"], 150)
        ratio_line("5", "one label of a %d MiB template text: peak RSS / text size" % args.import_mib,
                   new["large_render_rss"] * 1024.0 / big_size, 2)
        ratio_line("6", "render --png peak RSS 10,000 rows / 10 rows",
                   new["png_rss_10000"] / new["png_rss_10"], 1.2)
        print("  render --png: %.3f ms a label ((10,000 rows - 10 rows) / 9,990)"
              % ((new["png_s_10000"] - new["png_s_10"]) / 9990 * 1e3))
        ratio_line("-", "render peak RSS %d rows / 10,000 rows" % new["rows_large"],
                   new["render_rss_large"] / new["render_rss_small"], 1.2)
        ratio_line("-", "print peak RSS %d rows / 10,000 rows" % new["rows_large"],
                   new["print_rss_large"] / new["print_rss_small"], 1.2)
        ratio_line("-", "template import peak RSS / text size", new["import_rss"] * 1024.0 / big_size, 3)
        for key, text, size in (("check_rss_few", "check, few findings", big_size),
                                ("check_rss_many", "check, many findings", many_size),
                                ("check_json_rss_many", "check --json, many findings", many_size)):
            if key in new:
                ratio_line("-", "%s: peak RSS / file size" % text, new[key] * 1024.0 / size, 3)
        if "driver/print_file_dev_null" in bench and "print/drvIO" in bench:
            ratio_line("-", "print to File /dev/null / print to the in-memory interface",
                       bench["driver/print_file_dev_null"] / bench["print/drvIO"], 2)
        if "print/drvIO" in bench and "print/floor_copy" in bench:
            print("  print/drvIO / print/floor_copy (the bytes copied, the digits ready): %.3g"
                  % (bench["print/drvIO"] / bench["print/floor_copy"]))
        k0, k999 = bench.get("growth/print_template_k/0"), bench.get("growth/print_template_k/999")
        if k0 and k999:
            ratio_line("-", "print template 999 / template 0 (Google Benchmark)", k999 / k0, 1.2)
        ratio_line("-", "start-up, ms", new["startup_us"] / 1000.0, 2)


if __name__ == "__main__":
    main()
