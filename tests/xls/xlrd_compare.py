#!/usr/bin/python3
"""Compares the reader's view of each workbook's first worksheet (printed by xls_dump) with
xlrd's, cell for cell.

usage: xlrd_compare.py XLS_DUMP SAMPLES_DIR
Exits 0 when every file agrees (or is refused as listed below), 1 on a difference, 77 (skip)
when the samples folder or xlrd is missing.

Deliberate differences from xlrd:
- A number with a currency format is a currency amount (value x 10000, rounded half to even),
  as the spreadsheet's cell value is; xlrd gives the plain number.
- Dates are automation date serials: the 1904 system is shifted by 1462 days; a date-formatted
  number below 0 or beyond 9999-12-31 stays a number.
- A format of one elapsed-time bracket only ("[h]", "[mm]") counts as a date; xlrd ignores
  bracketed parts. So does a format with the half of the day as A/P, as with AM/PM; xlrd counts
  only AM/PM's letters.
- Error values are CVErr numbers (2000 + the file's code).
"""
import math
import os
import re
import sys

from dump_cells import reader_cells, unescape

# Files the reader refuses, with the error code it must give (see xls/status.h).
FILE_OPEN, NOT_WORKBOOK, OLD_FORMAT, BAD_CFB, NO_STREAM, ENCRYPTED, BAD_WORKBOOK = range(1, 8)
EXPECTED_REFUSALS = {
    "apache__testEXCEL_4.xls": OLD_FORMAT,
    "python-excel__biff4_no_format_no_window2.xls": OLD_FORMAT,
    "libxls__xls2csv_ole_read_MSAT_772.xls": BAD_CFB,
    "sheetjs__biff5_password_2002_40_xor.xls": ENCRYPTED,
    "sheetjs__password_2002_128_strong.xls": ENCRYPTED,
    "sheetjs__password_2002_40_xor.xls": ENCRYPTED,
}
# Samples encrypted with a password of their own: refused with Excel's default password (above),
# read with theirs. xlrd cannot decrypt, so the cells are those that LibreOffice reads in the XOR
# ones and xlrd in the RC4 CryptoAPI one after msoffcrypto-tool decrypted it.
SAME_FOUR_ROWS = {(1, 1): ("N", "1"), (2, 1): ("N", "2"), (2, 2): ("N", "10"), (3, 1): ("N", "3"),
                  (4, 1): ("N", "4")}
OWN_PASSWORD = {
    "sheetjs__biff5_password_2002_40_xor.xls": ("password", SAME_FOUR_ROWS),
    "sheetjs__password_2002_128_strong.xls": ("password", SAME_FOUR_ROWS),
    "sheetjs__password_2002_40_xor.xls": ("password", SAME_FOUR_ROWS),
}
DATE_1904_SHIFT = 1462
ELAPSED_ONLY = re.compile(r"\[(h+|m+|s+)\]", re.IGNORECASE)
HALF_DAY = re.compile(r"A/P", re.IGNORECASE)


def xlrd_cells(path):
    import xlrd
    log = open(os.devnull, "w")
    try:
        book = xlrd.open_workbook(path, logfile=log, on_demand=True, formatting_info=True)
    except NotImplementedError:
        book = xlrd.open_workbook(path, logfile=log, on_demand=True)
    cells = {}
    if book.nsheets == 0:
        return cells, book.datemode
    sheet = book.sheet_by_index(0)
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            kind = {xlrd.XL_CELL_TEXT: "T", xlrd.XL_CELL_NUMBER: "N", xlrd.XL_CELL_DATE: "D",
                    xlrd.XL_CELL_BOOLEAN: "B", xlrd.XL_CELL_ERROR: "E"}[cell.ctype]
            cells[(r + 1, c + 1)] = (kind, cell.value, number_format(book, sheet, r, c))
    return cells, book.datemode


def number_format(book, sheet, r, c):
    try:
        return book.format_map[book.xf_list[sheet.cell_xf_index(r, c)].format_key].format_str
    except (IndexError, KeyError, AttributeError):
        return ""


def same(mine, theirs, datemode):
    kind, value = mine
    tkind, tvalue, tformat = theirs
    if tkind == "T":
        return kind == "T" and unescape(value) == tvalue
    if tkind in ("N", "D") and kind == "C":
        return int(value) == round(tvalue * 10000)  # round() ties to even, as the reader
    if tkind in ("N", "D") and kind in ("N", "D"):
        number = float(value)
        if kind == "D":
            number -= DATE_1904_SHIFT if datemode else 0
        if number != tvalue and not (math.isnan(number) and math.isnan(tvalue)):
            return False
        if kind == tkind:
            return True
        # A date-formatted number outside the date range stays a number.
        if tkind == "D" and kind == "N":
            return tvalue < 0 or tvalue >= 2958466
        return tkind == "N" and kind == "D" and (ELAPSED_ONLY.fullmatch(tformat) is not None or
                                                  HALF_DAY.search(tformat) is not None)
    if tkind == "B":
        return kind == "B" and int(value) == int(tvalue)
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
        if name in OWN_PASSWORD:
            return compare_with_password(tool, path, *OWN_PASSWORD[name])
        return []
    if name in EXPECTED_REFUSALS:
        return ["read, but should be refused with code %d" % EXPECTED_REFUSALS[name]]
    try:
        theirs, datemode = xlrd_cells(path)
    except Exception as e:  # noqa: BLE001 - any failure of the oracle is reported
        return ["xlrd cannot read it (%s: %s) but the reader does" % (type(e).__name__, e)]
    problems = []
    for place in sorted(set(mine) | set(theirs)):
        a, b = mine.get(place), theirs.get(place)
        if a is None or b is None or not same(a, b, datemode):
            problems.append("R%dC%d: reader %r, xlrd %r" % (place[0], place[1], a, b))
    if not problems:
        print("%s: %d cells agree" % (name, len(mine)))
    return problems


def compare_with_password(tool, path, password, expected):
    name = os.path.basename(path)
    mine, refusal = reader_cells(tool, path, password)
    if refusal:
        return ["refused with its own password (%d: %s)" % refusal]
    if mine != expected:
        return ["with its own password: reader %r, expected %r" % (sorted(mine.items()),
                                                                 sorted(expected.items()))]
    print("%s: %d cells agree with its own password" % (name, len(mine)))
    return []


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        print("no samples folder %s: skipped" % folder)
        return 77
    try:
        import xlrd  # noqa: F401
    except ImportError:
        print("xlrd is not installed: skipped")
        return 77
    failed = False
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith(".xls"):
            continue
        problems = compare(tool, os.path.join(folder, name))
        for p in problems[:20]:
            print("%s: %s" % (name, p))
        if len(problems) > 20:
            print("%s: ... %d differences in all" % (name, len(problems)))
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
