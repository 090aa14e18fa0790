"""What every benchmark shares: timing a command, taking turns between the
project's side and its baseline, and reporting one row of the summary table.

A benchmark measures both sides in the same run, in turns, so that both meet
the same state of a shared machine, and compares their medians. Each figure
goes out as one row: what was measured, the project's figure, the baseline's
figure, their ratio and the target, with the machine's load average at the
time. tools/bench.sh collects the rows of every benchmark it runs (the file
named by MURMELO_BENCH_ROWS) and ends with them as one table.

As a program, for the benchmarks written in shell:
  timing.py row FIGURE PROJECT BASELINE RATIO TARGET   reports one row
  timing.py table ROWS_FILE                            prints the table
TARGET is "<= 0.5", ">= 0.9" or "-" when none is set.
"""
import json
import os
import statistics
import subprocess
import sys
import time

ROWS_VARIABLE = "MURMELO_BENCH_ROWS"


def as_the_host_runs_heavy_work():
    """For preexec_fn: the niceness and scheduling the host gives the converter
    and the recogniser, so that a baseline runs them the same way."""
    os.setpriority(os.PRIO_PROCESS, 0, 10)
    os.sched_setscheduler(0, os.SCHED_BATCH, os.sched_param(0))


def timed(command, stdin=None, env=None, input=None):
    """Wall seconds of one run of the command (a list, or a string for the
    shell), its output dropped; a failure ends the benchmark."""
    started = time.perf_counter()
    subprocess.run(command, stdin=stdin, input=input, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, env=env, shell=isinstance(command, str))
    return time.perf_counter() - started


def take_turns(sides, runs, warm=True):
    """Runs each side (a function returning seconds) once to warm the caches
    when asked, then all of them in turns, the order of each round rotated so
    that no side always follows the same one; the list of each side's times."""
    if warm:
        for side in sides:
            side()
    times = [[] for _ in sides]
    for round_number in range(runs):
        shift = round_number % len(sides)
        for index in list(range(len(sides)))[shift:] + list(range(len(sides)))[:shift]:
            times[index].append(sides[index]())
    return times


def alternating_medians(first, second, runs, warm=True):
    """The medians of two sides' times, taken in turns (see take_turns)."""
    first_times, second_times = take_turns([first, second], runs, warm)
    return statistics.median(first_times), statistics.median(second_times)


def load_average():
    """The system's one-minute load average now, as text."""
    return f"{os.getloadavg()[0]:.2f}"


def holds(ratio, target):
    """True or False against a target such as "<= 0.5"; None without one."""
    if target in ("", "-"):
        return None
    relation, bound = target.split()
    return ratio <= float(bound) if relation == "<=" else ratio >= float(bound)


def report(figure, project, baseline, ratio, target):
    """Prints one figure's row and adds it to the summary's rows, if a
    summary is being collected. project and baseline are figures with their
    units ("61.2 ms", "1,105 MB/s")."""
    row = {"figure": figure, "project": project, "baseline": baseline, "ratio": ratio, "target": target,
           "load": load_average()}
    verdict = holds(ratio, target)
    print(f"  => {figure}: {project} against {baseline}, ratio {ratio:.3f}, target {target}, "
          f"{'holds' if verdict else 'does not hold' if verdict is not None else 'no target'} "
          f"(load {row['load']})")
    rows_file = os.environ.get(ROWS_VARIABLE)
    if rows_file:
        with open(rows_file, "a", encoding="utf-8") as rows:
            rows.write(json.dumps(row) + "\n")


def table(rows_file):
    """The summary table of the rows collected in the file."""
    rows = []
    if os.path.exists(rows_file):
        with open(rows_file, encoding="utf-8") as lines:
            rows = [json.loads(line) for line in lines if line.strip()]
    header = ["figure", "project", "baseline", "ratio", "target", "holds?", "load"]
    cells = []
    for row in rows:
        if row.get("failed"):
            cells.append([row["figure"], "failed", "", "", "", "no", ""])
            continue
        verdict = holds(row["ratio"], row["target"])
        cells.append([row["figure"], row["project"], row["baseline"], f"{row['ratio']:.3f}", row["target"],
                      "-" if verdict is None else "yes" if verdict else "NO", row["load"]])
    widths = [max(len(str(line[i])) for line in [header] + cells) for i in range(len(header))]
    lines = [" | ".join(str(text).ljust(width) for text, width in zip(header, widths)),
             "-+-".join("-" * width for width in widths)]
    lines += [" | ".join(str(text).ljust(width) for text, width in zip(line, widths)) for line in cells]
    return "\n".join(lines)


def main(arguments):
    if len(arguments) == 6 and arguments[0] == "row":
        figure, project, baseline, ratio, target = arguments[1:]
        report(figure, project, baseline, float(ratio), target)
    elif len(arguments) == 3 and arguments[0] == "failed":
        with open(arguments[2], "a", encoding="utf-8") as rows:
            rows.write(json.dumps({"figure": arguments[1], "failed": True}) + "\n")
    elif len(arguments) == 2 and arguments[0] == "table":
        print(table(arguments[1]))
    else:
        sys.exit("usage: timing.py row FIGURE PROJECT BASELINE RATIO TARGET | failed NAME ROWS_FILE | "
                 "table ROWS_FILE")


if __name__ == "__main__":
    main(sys.argv[1:])
