#!/usr/bin/python3
"""Reads an XLSX workbook with openpyxl and prints what the export tests look at as JSON.

Usage: check_xlsx.py WORKBOOK.xlsx
Exit status 3 when openpyxl is missing, 2 when the workbook cannot be read.
"""
import json
import sys

try:
    import openpyxl
    from openpyxl.utils import get_column_letter
except ImportError as exc:  # the tests must not pass silently without a reader
    print("openpyxl is not available to %s (%s); install python3-openpyxl"
          % (sys.executable, exc), file=sys.stderr)
    sys.exit(3)


def side(s):
    return s.style if s is not None else None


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
    a = c.alignment
    b = c.border
    return {
        "type": kind,
        "value": value,
        "numberFormat": c.number_format,
        "font": c.font.name,
        "size": c.font.sz,
        "horizontal": a.horizontal,
        "vertical": a.vertical,
        "wrap": bool(a.wrap_text),
        "border": [side(b.left), side(b.right), side(b.top), side(b.bottom)],
        "styled": c.has_style,
    }


def main():
    try:
        wb = openpyxl.load_workbook(sys.argv[1])
    except Exception as exc:  # noqa: BLE001 - any reading failure is a test failure
        print("cannot read %s: %s" % (sys.argv[1], exc), file=sys.stderr)
        sys.exit(2)
    ws = wb.worksheets[0]
    cells = {}
    for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=ws.max_column):
        for c in row:
            cells[c.coordinate] = cell_info(c)
    widths = {}
    for key, dim in ws.column_dimensions.items():
        if dim.width is not None and dim.customWidth:
            widths[key] = {"min": dim.min, "max": dim.max, "width": dim.width}
    heights = {str(r): d.height for r, d in ws.row_dimensions.items() if d.height is not None}
    # The used range as the file states it (what Excel starts from).
    stored = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
    stored_dimension = stored.calculate_dimension()
    ps = ws.page_setup
    out = {
        "sheets": wb.sheetnames,
        "storedDimension": stored_dimension,
        "maxRow": ws.max_row,
        "maxColumn": get_column_letter(ws.max_column),
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "cells": cells,
        "columnWidths": widths,
        "rowHeights": heights,
        # "$1:$3" -> "1:3"
        "printTitleRows": (ws.print_title_rows or "").replace("$", ""),
        "paperSize": int(ps.paperSize) if ps.paperSize is not None else None,
        "orientation": ps.orientation,
        # An absent fitToWidth / fitToHeight means 1 (the file format's default).
        "fitToWidth": int(ps.fitToWidth) if ps.fitToWidth is not None else 1,
        "fitToHeight": int(ps.fitToHeight) if ps.fitToHeight is not None else 1,
        "fitToPage": bool(ws.sheet_properties.pageSetUpPr is not None
                          and ws.sheet_properties.pageSetUpPr.fitToPage),
        "footerCenter": ws.oddFooter.center.text,
        "footerLeft": ws.oddFooter.left.text,
        "footerRight": ws.oddFooter.right.text,
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
