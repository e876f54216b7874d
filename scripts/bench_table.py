#!/usr/bin/env python3
"""Prints the benchmark table from the targets file and the JSON results of the benchmark programs.

bench_table.py <targets file> <folder with one <program>.json per program>
Exit status 0 when every measure with a target met it, 1 otherwise.
"""
import json
import os
import sys


def load_results(folder):
    """program -> run name -> the run's figures (the median when there were repetitions)."""
    results = {}
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith('.json'):
            continue
        with open(os.path.join(folder, entry)) as f:
            try:
                data = json.load(f)
            except ValueError:
                continue
        runs = {}
        for bench in data.get('benchmarks', []):
            name = bench.get('run_name', bench['name'])
            kind = bench.get('aggregate_name')
            if kind is None:
                runs.setdefault(name, bench)
            elif kind == 'median':
                runs[name] = bench
        results[entry[:-len('.json')]] = runs
    return results


def figure(results, program, name, field):
    """The figure and its unit (the time unit for times), or None."""
    bench = results.get(program, {}).get(name)
    if bench is None or bench.get('error_occurred'):
        return None
    value = bench.get(field)
    if value is None:
        return None
    unit = bench.get('time_unit', '') if field in ('real_time', 'cpu_time') else ''
    return float(value), unit


def show(found):
    if found is None:
        return 'missing'
    value, unit = found
    for limit, prefix in ((1e9, 'G'), (1e6, 'M'), (1e3, 'k')):
        if abs(value) >= limit and not unit:
            return '%.3g%s' % (value / limit, prefix)
    return '%.3g%s' % (value, ' ' + unit if unit else '')


def main():
    targets_path, folder = sys.argv[1], sys.argv[2]
    results = load_results(folder)
    rows = []
    all_met = True
    with open(targets_path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            measure, program, project, baseline, field, rule, target = [
                part.strip() for part in line.split('|')]
            mine = figure(results, program, project, field)
            theirs = figure(results, program, baseline, field) if baseline != '-' else None
            if baseline == '-':
                ratio = mine[0] if mine is not None else None
            elif mine is None or theirs is None or theirs[0] == 0:
                ratio = None
            else:
                ratio = mine[0] / theirs[0]
            limit = float(target)
            if ratio is None:
                met = 'missing'
            elif rule == '>=':
                met = 'yes' if ratio >= limit else 'no'
            else:
                met = 'yes' if ratio <= limit else 'no'
            all_met = all_met and met == 'yes'
            rows.append((measure, show(mine), show(theirs) if baseline != '-' else '-',
                         '%.3g' % ratio if ratio is not None else '-', rule + ' ' + target, met))
    header = ('measure', 'project', 'baseline', 'ratio', 'target', 'met')
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print('  '.join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 0 if all_met else 1


if __name__ == '__main__':
    sys.exit(main())
