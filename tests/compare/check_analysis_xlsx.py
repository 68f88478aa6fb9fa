#!/usr/bin/python3
"""Reads the analysis workbook with openpyxl and prints what its tests look at as JSON:
per sheet its rows (value, type and number format of each cell) and its charts.

Usage: check_analysis_xlsx.py WORKBOOK.xlsx
Exit status 3 when openpyxl is missing, 2 when the workbook cannot be read.
"""
import json
import sys

try:
    import openpyxl
except ImportError as exc:  # the tests must not pass silently without a reader
    print("openpyxl is not available to %s (%s); install python3-openpyxl"
          % (sys.executable, exc), file=sys.stderr)
    sys.exit(3)


def cell_info(c):
    v = c.value
    if v is None:
        kind, value = "blank", None
    elif hasattr(v, "isoformat"):
        kind, value = "datetime", v.isoformat(sep=" ")
    elif isinstance(v, bool):
        kind, value = "bool", v
    elif isinstance(v, (int, float)):
        kind, value = "number", v
    else:
        kind, value = "string", str(v)
    return {"type": kind, "value": value, "format": c.number_format}


def chart_info(chart):
    series = []
    for s in chart.series:
        ref = s.val.numRef.f if s.val is not None and s.val.numRef is not None else None
        series.append(ref)
    return {"type": chart.tagname, "series": series}


def main():
    try:
        wb = openpyxl.load_workbook(sys.argv[1])
    except Exception as exc:  # noqa: BLE001 - any reading failure is a test failure
        print("cannot read %s: %s" % (sys.argv[1], exc), file=sys.stderr)
        sys.exit(2)
    sheets = {}
    for ws in wb.worksheets:
        rows = [[cell_info(c) for c in row] for row in ws.iter_rows()]
        sheets[ws.title] = {
            "rows": rows,
            "charts": [chart_info(ch) for ch in ws._charts],
        }
    json.dump({"sheetNames": wb.sheetnames, "sheets": sheets}, sys.stdout,
              ensure_ascii=False)


if __name__ == "__main__":
    main()
