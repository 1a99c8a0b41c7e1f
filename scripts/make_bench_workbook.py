#!/usr/bin/python3
"""Writes the benchmark register (the rows of `make_register.py bench ROWS`, up to the 1,048,576
rows of an Excel 2007+ or OpenDocument sheet) straight as .xlsx or .ods, a row at a time, so
that a register larger than an .xls can hold is made in bounded memory.

  make_bench_workbook.py ROWS OUT.xlsx             the parts laid out as scripts/resave_workbook.py
                                                   writes them (shared strings, as Excel does)
  make_bench_workbook.py ROWS OUT.ods              likewise, as python3-odf writes them
  make_bench_workbook.py --openpyxl ROWS OUT.xlsx  written by python3-openpyxl itself: inline
                                                   strings of character references, t="n" on
                                                   every number, a style on every date

The rows are those of the .xls of the same ROWS, cell for cell, so each format's table is the same.
"""
import datetime
import random
import sys
import zipfile
from xml.sax.saxutils import escape

import make_register

MAX_ROWS = 1 << 20


class Rows:
    """Stands in for an xlwt sheet: keeps each row's cells (0-based column -> (value, date))."""

    def __init__(self):
        self.cells = {}

    def write(self, row, col, value, style=None):
        self.cells.setdefault(row, {})[col] = (value, style is not None and not isinstance(value, str))

    def row(self, r):
        return self


def register(rows):
    """(0-based row, [(col, value, is_date)]) in row order, as make_register.py bench writes."""
    heading = Rows()
    make_register.heading(heading)
    for r in sorted(heading.cells):
        yield r, [(c, v, d) for c, (v, d) in sorted(heading.cells[r].items())]
    rnd = random.Random(rows)
    for i in range(min(rows, MAX_ROWS - 5)):
        one = Rows()
        make_register.vehicle(one, 5 + i, rnd, i + 1)
        yield 5 + i, [(c, v, d) for c, (v, d) in sorted(one.cells[5 + i].items())]


def column_name(c):
    name = ""
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def as_datetime(serial):
    return datetime.datetime(1899, 12, 30) + datetime.timedelta(days=serial)


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/'
    '2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
    'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override '
    'PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
    'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="'
    'application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override '
    'PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.'
    'spreadsheetml.styles+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="'
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org'
    '/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
    'officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<workbook xmlns="http://schemas.openxmlformats.org/'
    'spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships"><sheets><sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets></workbook>')
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org'
    '/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
    'officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship '
    'Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" '
    'Target="styles.xml"/><Relationship Id="rIdStrings" Target="sharedStrings.xml" Type="http://'
    'schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"/></Relationships>')
STYLES = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<styleSheet xmlns="http://schemas.openxmlformats.org/'
    'spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="dd.mm.yyyy"/>'
    '</numFmts><fonts count="1"><font><sz val="11"/></font></fonts><fills count="1"><fill>'
    '<patternFill/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1">'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf '
    'numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" '
    'fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>')


def chunks(rows, render):
    """The rendered rows, joined into pieces of about a megabyte."""
    batch, size = [], 0
    for r, cells in rows:
        text = render(r, cells)
        batch.append(text)
        size += len(text)
        if size > 1 << 20:
            yield "".join(batch).encode()
            batch, size = [], 0
    yield "".join(batch).encode()


def xlsx(rows, out):
    strings = {}

    def render(r, cells):
        n = r + 1
        parts = ['<row r="%d">' % n]
        for c, value, date in cells:
            ref = column_name(c) + str(n)
            if isinstance(value, str):
                k = strings.setdefault(value, len(strings))
                parts.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, k))
            elif date:
                parts.append('<c r="%s" s="1" t="n"><v>%d</v></c>' % (ref, value))
            else:
                parts.append('<c r="%s" t="n"><v>%d</v></c>' % (ref, value))
        parts.append("</row>")
        return "".join(parts)

    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        z.writestr("xl/styles.xml", STYLES)
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                    b"<sheetData>")
            for piece in chunks(rows, render):
                f.write(piece)
            f.write(b"</sheetData></worksheet>")
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write(('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://'
                     'schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount='
                     '"%d">' % (len(strings), len(strings))).encode())
            items = ('<si><t xml:space="preserve">%s</t></si>' % escape(t) for t in strings)
            for piece in chunks(((0, t) for t in items), lambda r, t: t):
                f.write(piece)
            f.write(b"</sst>")


ODS_HEAD = (
    "<?xml version='1.0' encoding='UTF-8'?>\n<office:document-content xmlns:office=\"urn:oasis:"
    'names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:'
    'text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.2">'
    '<office:automatic-styles/><office:body><office:spreadsheet><table:table table:name="Лист1">')
ODS_MANIFEST = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
    'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-'
    'path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/><manifest:'
    'file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:'
    "manifest>")


def ods(rows, out):
    last = [-1]

    def render(r, cells):
        parts = []
        if r > last[0] + 1:
            parts.append('<table:table-row table:number-rows-repeated="%d"/>' % (r - last[0] - 1))
        last[0] = r
        parts.append("<table:table-row>")
        col = 0
        for c, value, date in cells:
            if c > col:
                parts.append('<table:table-cell table:number-columns-repeated="%d"/>' % (c - col))
            if isinstance(value, str):
                parts.append('<table:table-cell office:value-type="string"><text:p>%s</text:p>'
                             "</table:table-cell>" % escape(value))
            elif date:
                parts.append('<table:table-cell office:value-type="date" office:date-value="%s"/>'
                             % as_datetime(value).isoformat(timespec="seconds"))
            else:
                number = repr(float(value))
                parts.append('<table:table-cell office:value-type="float" office:value="%s">'
                             "<text:p>%s</text:p></table:table-cell>" % (number, number))
            col = c + 1
        parts.append("</table:table-row>")
        return "".join(parts)

    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("META-INF/manifest.xml", ODS_MANIFEST)
        with z.open("content.xml", "w", force_zip64=True) as f:
            f.write(ODS_HEAD.encode())
            for piece in chunks(rows, render):
                f.write(piece)
            f.write(b"</table:table></office:spreadsheet></office:body></office:document-content>")


def with_openpyxl(rows, out):
    import openpyxl
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Лист1")
    last = -1
    for r, cells in rows:
        for _ in range(r - last - 1):
            sheet.append([])
        values = [None] * (cells[-1][0] + 1)
        for c, value, date in cells:
            values[c] = as_datetime(value) if date else value
        sheet.append(values)
        last = r
    book.save(out)


if __name__ == "__main__":
    args = sys.argv[1:]
    openpyxl_writer = args[:1] == ["--openpyxl"]
    if openpyxl_writer:
        args = args[1:]
    if len(args) != 2 or not args[0].isdigit() or not args[1].endswith((".xlsx", ".ods")):
        sys.exit(__doc__)
    source = register(int(args[0]))
    if openpyxl_writer:
        with_openpyxl(source, args[1])
    elif args[1].endswith(".xlsx"):
        xlsx(source, args[1])
    else:
        ods(source, args[1])
