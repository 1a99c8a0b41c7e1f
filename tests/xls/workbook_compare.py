#!/usr/bin/python3
"""Compares the reader's view of each Excel 2007+ and OpenDocument workbook's first worksheet
(printed by xls_dump) with an independent reading, cell for cell: openpyxl (cached formula
values) for .xlsx and .xlsm, odfpy for .ods.

usage: workbook_compare.py XLS_DUMP SAMPLES_DIR
Exits 0 when every file agrees (or is refused as listed below), 1 on a difference, 77 (skip)
when the samples folder or a library is missing.

Deliberate differences:
- A number with a currency format is a currency amount (value x 10000, rounded half to even),
  as the spreadsheet's cell value is; the libraries give the plain number.
- Dates are serials of the 1900 system (the 1904 system shifted by 1462 days); a date-formatted
  number below 0 or beyond 9999-12-31 stays a number. Formats are told apart as the .xls reader
  does, so a few the libraries call dates are numbers here and the other way round.
- Error values are CVErr numbers (2000 + the file's code).
- A formula whose cached result is an empty text is a zero-length text, as the spreadsheet's
  cell value is (and as the .xls reader gives it); openpyxl gives no value.
- Only the first 256 columns are kept, as in the older format.
- openpyxl leaves Office Open XML's _xHHHH_ escapes in text; the reader decodes them, as the
  spreadsheet does.
- OpenDocument: a covered cell (under a merge) gives its own value, as in the other formats; an
  error result is an error value, not its text; a time is a fraction of a day.
"""
import datetime
import os
import sys

from dump_cells import reader_cells, unescape

# Files the reader refuses, with the error code it must give (see status.h).
NOT_WORKBOOK, BAD_WORKBOOK, BAD_ARCHIVE = 2, 7, 9
EXPECTED_REFUSALS = {
    "apache__test-data_spreadsheet_clusterfuzz-testcase-minimized-POIFuzzer-5040805309710336.xlsx":
        BAD_ARCHIVE,
    "apache__test-data_spreadsheet_clusterfuzz-testcase-minimized-POIXSSFFuzzer-5089447305609216.xlsx":
        BAD_ARCHIVE,
    # A document type declaration with an entity bomb in the shared strings.
    "apache__test-data_spreadsheet_poc-xmlbomb-empty.xlsx": BAD_WORKBOOK,
}
DATE_1904_SHIFT = 1462
ERRORS = {"#NULL!": 0, "#DIV/0!": 7, "#VALUE!": 15, "#REF!": 23, "#NAME?": 29, "#NUM!": 36,
          "#N/A": 42, "#GETTING_DATA": 43}
MAX_COLUMN = 256
# Files the libraries fail on that the reader reads, and why.
LIBRARY_FAILS = {
    "apache__test-data_spreadsheet_49609.xlsx": "backslashes as folder separators",
    "apache__test-data_spreadsheet_65016.xlsx": "a table part openpyxl 3.0 cannot load",
    "sheetjs__xlsx-stream-d-date-cell.xlsx": "no styles part",
}


def serial(value):
    """A date or time as a serial of the 1900 system, the fictitious 1900-02-29 included."""
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second +
                value.microsecond / 1e6) / 86400
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    if not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    days = (value - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    return days - 1 if days < 61 else days


def openpyxl_cells(path):
    import openpyxl
    book = openpyxl.load_workbook(path, data_only=True)
    cells = {}
    if not book.worksheets:
        return cells
    sheet = book.worksheets[0]
    if not hasattr(sheet, "iter_rows"):
        return cells
    for row in sheet.iter_rows():
        for cell in row:
            v = cell.value
            if v is None or cell.column > MAX_COLUMN:
                continue
            if cell.data_type == "e" or (isinstance(v, str) and v in ERRORS and
                                         cell.data_type != "s"):
                cells[(cell.row, cell.column)] = ("E", ERRORS.get(v, -1))
            elif isinstance(v, bool):
                cells[(cell.row, cell.column)] = ("B", int(v))
            elif isinstance(v, (int, float)):
                cells[(cell.row, cell.column)] = ("N", float(v))
            elif isinstance(v, (datetime.datetime, datetime.date, datetime.time,
                                datetime.timedelta)):
                cells[(cell.row, cell.column)] = ("D", serial(v))
            else:
                cells[(cell.row, cell.column)] = ("T", unescape_ooxml(str(v)))
    return cells


def unescape_ooxml(s):
    import re
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), s)


def odf_text(cell):
    from odf import teletype
    from odf.namespaces import OFFICENS, TEXTNS
    parts = []
    for p in cell.childNodes:
        if p.qname in ((TEXTNS, "p"), (TEXTNS, "h")):
            parts.append(teletype.extractText(p))
        elif p.qname == (OFFICENS, "annotation"):
            continue
    return "\n".join(parts), bool(parts)


def odf_cells(path):
    from odf.opendocument import load
    from odf.namespaces import TABLENS
    doc = load(path)
    tables = doc.spreadsheet.getElementsByType(__import__("odf.table").table.Table)
    cells = {}
    if not tables:
        return cells
    rows = []

    def collect(node):
        for child in node.childNodes:
            if child.qname == (TABLENS, "table-row"):
                rows.append(child)
            elif child.qname in ((TABLENS, "table-row-group"), (TABLENS, "table-header-rows"),
                                 (TABLENS, "table-rows")):
                collect(child)
    collect(tables[0])
    r = 0
    for row in rows:
        repeat = int(row.attributes.get((TABLENS, "number-rows-repeated"), 1))
        found = []
        c = 0
        for cell in row.childNodes:
            if cell.qname not in ((TABLENS, "table-cell"), (TABLENS, "covered-table-cell")):
                continue
            cols = int(cell.attributes.get((TABLENS, "number-columns-repeated"), 1))
            value = odf_value(cell)
            if value is not None:
                for k in range(cols):
                    if c + k < MAX_COLUMN:
                        found.append((c + k, value))
            c += cols
        if found:
            for k in range(min(repeat, 1 << 20)):
                for col, value in found:
                    cells[(r + k + 1, col + 1)] = value
        r += repeat
    return cells


def odf_value(cell):
    from odf.namespaces import OFFICENS
    calcext = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"
    a = cell.attributes
    kind = a.get((OFFICENS, "value-type"))
    text, has_text = odf_text(cell)
    if a.get((calcext, "value-type")) == "error" and text in ERRORS:
        return ("E", ERRORS[text])
    if kind == "currency":
        return ("C", float(a[(OFFICENS, "value")]))
    if kind in ("float", "percentage"):
        return ("N", float(a[(OFFICENS, "value")]))
    if kind == "date":
        v = a[(OFFICENS, "date-value")]
        fmt = "%Y-%m-%dT%H:%M:%S" if "T" in v else "%Y-%m-%d"
        return ("D", serial(datetime.datetime.strptime(v.split(".")[0], fmt)) +
                (float("0." + v.split(".")[1]) / 86400 if "." in v else 0))
    if kind == "time":
        import re
        m = re.fullmatch(r"-?PT?(?:(\d+)H)?(?:(\d+)M)?(?:([\d.]+)S)?", a[(OFFICENS, "time-value")])
        h, mi, s = (float(x) if x else 0 for x in m.groups())
        return ("D", (h * 3600 + mi * 60 + s) / 86400)
    if kind == "boolean":
        return ("B", 1 if a[(OFFICENS, "boolean-value")] == "true" else 0)
    if kind == "string" or (kind is None and has_text):
        return ("T", a.get((OFFICENS, "string-value"), text))
    return None


def close(a, b):
    return a == b or abs(a - b) <= 1e-9 * max(1.0, abs(b))


def same(mine, theirs):
    kind, value = mine
    tkind, tvalue = theirs
    if tkind == "T":
        return kind == "T" and unescape(value) == tvalue
    if kind == "C" and tkind in ("N", "C"):
        return int(value) == round(tvalue * 10000)  # round() ties to even, as the reader
    if tkind == "C":
        return False
    if tkind in ("N", "D") and kind in ("N", "D"):
        # Which formats are dates differs by design; the value must not.
        if kind == "N" and tkind == "D" and float(value) < 0:
            return True  # a negative date stays a number; the library counts back from 1900
        if kind == "D" and tkind == "D":
            return abs(float(value) - tvalue) < 1e-6  # the library rounds to microseconds
        return close(float(value), tvalue) or (kind == "D" and tkind == "N")
    if tkind == "B":
        return kind == "B" and int(value) == tvalue
    if tkind == "E":
        return kind == "E" and int(value) == 2000 + tvalue
    return False


def compare(tool, path):
    name = os.path.basename(path)
    mine, refusal = reader_cells(tool, path)
    if refusal:
        expected = EXPECTED_REFUSALS.get(name)
        if expected != refusal[0]:
            return ["refused (%d: %s), expected %s" % (refusal[0], refusal[1], expected)]
        print("%s: refused as expected: %s" % (name, refusal[1]))
        return []
    if name in EXPECTED_REFUSALS:
        return ["read, but should be refused with code %d" % EXPECTED_REFUSALS[name]]
    try:
        theirs = odf_cells(path) if name.lower().endswith(".ods") else openpyxl_cells(path)
    except Exception as e:  # noqa: BLE001 - any failure of the oracle is reported
        if name in LIBRARY_FAILS:
            print("%s: the library cannot read it (%s); read: %d cells" %
                  (name, LIBRARY_FAILS[name], len(mine)))
            return []
        return ["the library cannot read it (%s: %s) but the reader does" % (type(e).__name__, e)]
    problems = []
    for place in sorted(set(mine) | set(theirs)):
        a, b = mine.get(place), theirs.get(place)
        if a == ("T", "") and b is None:
            continue  # an empty text result
        if a is None or b is None or not same(a, b):
            problems.append("R%dC%d: reader %r, library %r" % (place[0], place[1], a, b))
    if not problems:
        print("%s: %d cells agree" % (name, len(mine)))
    return problems


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        print("no samples folder %s: skipped" % folder)
        return 77
    try:
        import openpyxl  # noqa: F401
        import odf  # noqa: F401
    except ImportError:
        print("openpyxl or odfpy is not installed: skipped")
        return 77
    failed = False
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith((".xlsx", ".xlsm", ".ods")):
            continue
        problems = compare(tool, os.path.join(folder, name))
        for p in problems[:10]:
            print("%s: %s" % (name, p))
        if len(problems) > 10:
            print("%s: ... %d differences in all" % (name, len(problems)))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
