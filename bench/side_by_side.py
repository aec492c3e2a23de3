#!/usr/bin/env python3
"""The whole program as people run it, beside two contenders, in one run on the same work.

It generates its own data (CSV rows, a 1 KiB template with 20 tags: 10 numbers at 2 decimals
and 10 texts), checks that every contender's output is byte for byte that of `prandle` first,
then measures:

  - `prandle render --csv` to a file against a Python 3 script (one re.sub per row) and a C++
    program (one std::ostringstream), wall time, median of the runs;
  - `prandle print --csv` over TCP to a loopback sink that reads everything and answers `~HS`
    as a healthy printer does, against the Python script's sendall of the same labels (one call
    per label); system calls per label from `strace -f -c` (the difference between two batch
    sizes, so that start-up does not count);
  - peak resident memory (the kernel's ru_maxrss of the process) of render and print at two
    batch sizes, of a template import against the text's size, and of `prandle check` (and
    `check --json`) of a template file of that size with few findings and with many (about
    one a line: tags above 50 and "//" in field data, warnings only), against the file's
    size and against the same check of the 1 KiB template;
  - the driver through its C interface (bench/driver_probe.cpp, and the Google Benchmark run
    whose JSON --bench-json names): a variable write, a print to /dev/null, template 999 of
    1,000 against template 0, and the start-up (dlopen, settings, start, stop).

With --old BUILD, every measurement that the older program supports is repeated on it (the
probe is this build's, loaded with the older libprandle.so). Each goal's ratio is printed with
the goal. Figures are from this run only.
"""
import argparse
import json
import multiprocessing
import os
import selectors
import socket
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


def write_csv(path, rows):
    with open(path, "w", newline="") as out:
        out.write(",".join("&%d" % i for i in range(20)) + "\n")
        lines = []
        for r in range(rows):
            fields = ["%d.%02d" % ((r * 37 + i * 101) % 10000, (r + i) % 100) for i in NUMBER_TAGS]
            fields += ["Item%d-%d" % (r, i) for i in TEXT_TAGS]
            lines.append(",".join(fields) + "\n")
            if len(lines) == 10000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))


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


def syscalls(argv, work, env=None):
    trace = os.path.join(work, "strace.txt")
    run(["strace", "-f", "-c", "-o", trace] + argv, env)
    with open(trace) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] == "total":
                return int(parts[3])
    sys.exit("strace gave no total")


# --------------------------------------------------------------------------------------------
# The loopback sink: reads everything, answers every ~HS; one process of its own so that it
# never shares an interpreter lock with what is measured.

def sink_main(port_queue, record_dir):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port_queue.put(listener.getsockname()[1])
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    clients = {}
    serial = 0
    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                conn, _ = listener.accept()
                serial += 1
                out = open(os.path.join(record_dir, "connection-%d" % serial), "wb") if record_dir else None
                clients[conn] = [b"", out]
                selector.register(conn, selectors.EVENT_READ)
                continue
            conn = key.fileobj
            data = conn.recv(1 << 20)
            state = clients[conn]
            if not data:
                selector.unregister(conn)
                conn.close()
                if state[1]:
                    state[1].close()
                del clients[conn]
                continue
            if state[1]:
                state[1].write(data)
            tail = state[0] + data
            queries = tail.upper().count(b"~HS")
            for _ in range(queries):
                conn.sendall(HEALTHY_STATUS)
            state[0] = tail[-2:] if not tail.upper().endswith(b"~HS") else b""


class Sink:
    def __init__(self, record_dir=None):
        queue = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=sink_main, args=(queue, record_dir), daemon=True)
        self.process.start()
        self.port = queue.get(timeout=10)

    def close(self):
        self.process.terminate()
        self.process.join()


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


def measure(program, probe, args, work, data, is_old):
    """Every figure of one build, as a dict."""
    f = {}
    rows_small, rows_large = data["rows"][10000], data["rows"][args.old_rows_large if is_old else args.rows_large]
    file_settings = program.settings(data["template"])

    # render --csv: output checked against the contenders first.
    out = os.path.join(work, program.name + "-render.zpl")
    run(program.render(file_settings, rows_small, out), program.env)
    f["render_output"] = out
    f["render_s"] = median_time(program.render(file_settings, rows_small, out), args.runs, program.env)

    # print --csv over TCP: what the sink received, without the ~HS queries, is the render's.
    record = tempfile.mkdtemp(dir=work)
    sink = Sink(record)
    tcp = ["IO.Type=Ethernet", "IO.Ethernet.Host=127.0.0.1", "IO.Ethernet.Port=%d" % sink.port]
    tcp_settings = program.settings(data["template"], tcp)
    run(program.print(tcp_settings, rows_small), program.env)
    time.sleep(0.2)
    sink.close()
    received = b"".join(open(os.path.join(record, n), "rb").read() for n in sorted(os.listdir(record)))
    f["print_hs_queries"] = received.upper().count(b"~HS")
    if received.replace(b"~HS", b"").replace(b"~hs", b"") != open(out, "rb").read():
        sys.exit("%s: the labels printed over TCP are not those rendered" % program.name)
    sink = Sink()
    tcp_settings = program.settings(data["template"], ["IO.Type=Ethernet", "IO.Ethernet.Host=127.0.0.1",
                                                      "IO.Ethernet.Port=%d" % sink.port])
    f["print_s"] = median_time(program.print(tcp_settings, rows_small), args.runs, program.env)
    small_calls = syscalls(program.print(tcp_settings, data["rows"][1000]), work, program.env)
    large_calls = syscalls(program.print(tcp_settings, rows_small), work, program.env)
    f["print_syscalls_per_label"] = (large_calls - small_calls) / 9000.0

    # Peak memory at two batch sizes.
    large = args.old_rows_large if is_old else args.rows_large
    f["rows_large"] = large
    big_out = os.path.join(work, program.name + "-render-large.zpl")
    f["render_rss_small"] = run(program.render(file_settings, rows_small, out), program.env)[1]
    f["render_rss_large"] = run(program.render(file_settings, rows_large, big_out), program.env)[1]
    os.remove(big_out)
    f["print_rss_small"] = run(program.print(tcp_settings, rows_small), program.env)[1]
    f["print_rss_large"] = run(program.print(tcp_settings, rows_large), program.env)[1]
    sink.close()

    # Template import.
    imported = os.path.join(work, program.name + "-import.json")
    f["import_rss"] = run([program.prandle, "init", imported, "--templates", data["big"]], program.env)[1]
    os.remove(imported)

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
    parser.add_argument("--build", required=True, help="build folder (bin/prandle, lib/, bin/driver_probe)")
    parser.add_argument("--old", help="an older build folder to measure the same way")
    parser.add_argument("--bench-json", help="Google Benchmark JSON of this run (driver/ benchmarks)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows-large", type=int, default=1000000)
    parser.add_argument("--old-rows-large", type=int, default=100000,
                        help="the older build's large batch (its memory grows with the rows)")
    parser.add_argument("--import-mib", type=int, default=32)
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    probe = os.path.join(args.build, "bin", "driver_probe")
    contender_cpp = os.path.join(args.build, "bin", "contender_ostringstream")
    contender_py = [sys.executable, os.path.join(here, "contender_resub.py")]

    with tempfile.TemporaryDirectory(prefix="prandle-side-by-side-") as work:
        data = {"template": os.path.join(work, "template.zpl"), "rows": {},
                "big": os.path.join(work, "big-templates.zpl"),
                "many": os.path.join(work, "many-findings.zpl")}
        with open(data["template"], "w", newline="") as t:
            t.write(template_text())
        sizes = {1000, 10000, args.rows_large}
        if args.old:
            sizes.add(args.old_rows_large)
        for rows in sorted(sizes):
            data["rows"][rows] = os.path.join(work, "rows-%d.csv" % rows)
            write_csv(data["rows"][rows], rows)
        big_size = big_templates(data["big"], args.import_mib << 20)
        many_size = big_templates(data["many"], args.import_mib << 20, many_findings_block())

        builds = [("new", args.build)] + ([("old", args.old)] if args.old else [])
        figures = {}
        for name, build in builds:
            print("measuring %s (%s) ..." % (name, build), flush=True)
            figures[name] = measure(Program(build, work, name), probe, args, work, data, name == "old")

        # The contenders, on the new build's output.
        new = figures["new"]
        rows = data["rows"][10000]
        py_out, cpp_out = os.path.join(work, "python.zpl"), os.path.join(work, "cpp.zpl")
        run(contender_py + [data["template"], rows, "2", "--out", py_out])
        run([contender_cpp, data["template"], rows, "2", cpp_out])
        for label, path in (("Python", py_out), ("C++", cpp_out)):
            if not same_bytes(path, new["render_output"]):
                sys.exit("the %s contender's labels differ from prandle's" % label)
        if "old" in figures and not same_bytes(figures["old"]["render_output"], new["render_output"]):
            sys.exit("the old build's labels differ from the new build's")
        python_render = median_time(contender_py + [data["template"], rows, "2", "--out", py_out], args.runs)
        cpp_render = median_time([contender_cpp, data["template"], rows, "2", cpp_out], args.runs)
        sink = Sink()
        python_tcp = contender_py + [data["template"], rows, "2", "--tcp", "127.0.0.1:%d" % sink.port]
        python_print = median_time(python_tcp, args.runs)
        python_calls = (syscalls(python_tcp, work) - syscalls(
            contender_py + [data["template"], data["rows"][1000], "2", "--tcp", "127.0.0.1:%d" % sink.port],
            work)) / 9000.0
        sink.close()
        bench = google_benchmark(args.bench_json)

        print("\n== Side by side: 10,000 CSV rows, 1 KiB template with 20 tags (10 numbers at 2 "
              "decimals, 10 texts); outputs byte-identical (checked)")
        print("%-44s %12s %12s" % ("", "new", "old" if "old" in figures else ""))
        def row(text, key, fmt):
            values = [fmt % figures[n][key] if key in figures[n] else "-" for n, _ in builds]
            print("%-44s %12s %12s" % (text, values[0], values[1] if len(values) > 1 else ""))
        row("render --csv to a file (s, median)", "render_s", "%.3f")
        row("print --csv over TCP (s, median)", "print_s", "%.3f")
        row("print: system calls per label", "print_syscalls_per_label", "%.2f")
        row("print: ~HS queries in the batch", "print_hs_queries", "%d")
        row("render: peak RSS at 10,000 rows (KiB)", "render_rss_small", "%d")
        row("render: peak RSS at the large batch (KiB)", "render_rss_large", "%d")
        row("print: peak RSS at 10,000 rows (KiB)", "print_rss_small", "%d")
        row("print: peak RSS at the large batch (KiB)", "print_rss_large", "%d")
        row("  (rows of the large batch)", "rows_large", "%d")
        row("template import of %d MiB: peak RSS (KiB)" % args.import_mib, "import_rss", "%d")
        row("check of the 1 KiB template: peak RSS (KiB)", "check_rss_tiny", "%d")
        row("check, %d MiB, few findings: peak RSS (KiB)" % args.import_mib, "check_rss_few", "%d")
        row("check, %d MiB, many findings: peak RSS (KiB)" % args.import_mib, "check_rss_many", "%d")
        row("check, %d MiB, many findings (s)" % args.import_mib, "check_s_many", "%.2f")
        row("check --json, many findings: peak RSS (KiB)", "check_json_rss_many", "%d")
        row("check --json, many findings (s)", "check_json_s_many", "%.2f")
        row("probe: variable write (ns)", "write_ns_probe", "%.1f")
        row("probe: system calls per variable write", "writes_syscalls_each", "%.2f")
        row("probe: print to File /dev/null (ns)", "print_dev_null_ns_probe", "%.1f")
        row("probe: system calls per print to /dev/null", "prints_syscalls_each", "%.2f")
        row("probe: print template 0 of 1,000 (ns)", "template0_ns_probe", "%.1f")
        row("probe: print template 999 of 1,000 (ns)", "template999_ns_probe", "%.1f")
        row("probe: print a 128 KiB label (ns)", "large_ns_probe", "%.0f")
        row("start-up: dlopen+settings+start+stop (us)", "startup_us", "%.1f")
        print("%-44s %12.3f" % ("Python re.sub render (s, median)", python_render))
        print("%-44s %12.3f" % ("C++ ostringstream render (s, median)", cpp_render))
        print("%-44s %12.3f" % ("Python sendall print (s, median)", python_print))
        print("%-44s %12.2f" % ("Python sendall: system calls per label", python_calls))

        print("\n== Goals (new build)")
        ratio_line("1", "Python render / prandle render", python_render / new["render_s"], 4, False)
        ratio_line("1", "C++ render / prandle render", cpp_render / new["render_s"], 1, False)
        ratio_line("1", "prandle print / Python sendall", new["print_s"] / python_print, 2)
        ratio_line("1", "system calls per label on the wire", new["print_syscalls_per_label"], 3)
        ratio_line("2", "render peak RSS %d rows / 10,000 rows" % new["rows_large"],
                   new["render_rss_large"] / new["render_rss_small"], 1.2)
        ratio_line("2", "print peak RSS %d rows / 10,000 rows" % new["rows_large"],
                   new["print_rss_large"] / new["print_rss_small"], 1.2)
        ratio_line("2", "template import peak RSS / text size", new["import_rss"] * 1024.0 / big_size, 3)
        for key, text, size in (("check_rss_few", "check, few findings", big_size),
                                ("check_rss_many", "check, many findings", many_size),
                                ("check_json_rss_many", "check --json, many findings", many_size)):
            ratio_line("2", "%s: peak RSS / file size" % text, new[key] * 1024.0 / size, 3)
            print("           (less the check of the 1 KiB template: %.3g)"
                  % ((new[key] - new["check_rss_tiny"]) * 1024.0 / size))
        ratio_line("3", "system calls per variable write", new["writes_syscalls_each"], 0)
        write_ns = bench.get("driver/variable_write", new["write_ns_probe"])
        ratio_line("3", "variable write, ns (%s)" % ("Google Benchmark" if "driver/variable_write" in bench
                                                   else "probe"), write_ns, 150)
        if "driver/print_file_dev_null" in bench and "print/drvIO" in bench:
            ratio_line("3", "print to File /dev/null / print to the in-memory interface",
                       bench["driver/print_file_dev_null"] / bench["print/drvIO"], 2)
        else:
            print("  goal 3: print ratio needs --bench-json")
        k0, k999 = bench.get("growth/print_template_k/0"), bench.get("growth/print_template_k/999")
        if k0 and k999:
            ratio_line("4", "print template 999 / template 0 (Google Benchmark)", k999 / k0, 1.2)
        ratio_line("4", "print template 999 / template 0 (probe)",
                   new["template999_ns_probe"] / new["template0_ns_probe"], 1.2)
        print("  goal 5: no ratio: a log line is one write(2) of the whole line, tested by "
              "runtime.LogTest; the log only with --log is the host program's")
        ratio_line("6", "start-up, ms", new["startup_us"] / 1000.0, 2)


if __name__ == "__main__":
    main()
