#!/usr/bin/python3
"""Writes vehicle registers in the converter's source layout (Excel 97-2003, first worksheet:
title rows 1-5, one vehicle per row from row 6, columns B..X) with python3-xlwt.

  make_register.py sample OUT.xls          the sample register shipped in examples/
  make_register.py edge OUT.xls            the conversion test's fixture of edge cases
  make_register.py heading OUT.xls         the title rows only
  make_register.py full OUT.xls            data down to the sheet's last row
  make_register.py bench ROWS OUT.xls      a large register for the benchmarks
  make_register.py blocks OUT.xls          8,000 rows with failing rows among them and an empty
                                           row at row 6,506
"""
import random
import sys

import xlwt

# Column letters to 0-based indexes.
COL = {c: ord(c) - ord("A") for c in "ABCDEFGHIJKLMNOPQRSTUVWX"}

HEADINGS = {
    "A": "№", "B": "Владелец", "C": "Рег. знак", "D": "Регион", "E": "Марка, модель",
    "F": "Год выпуска", "G": "VIN", "H": "Категория", "I": "Кузов №", "J": "Шасси №",
    "K": "Двигатель №", "L": "Тип", "M": "Топливо", "N": "Цвет", "O": "ПТС серия",
    "P": "ПТС №", "Q": "Мощность, л.с.", "R": "Разр. макс. масса, кг", "S": "Масса без нагрузки",
    "T": "Дата регистрации", "U": "Примечание", "V": "Вид ТС", "W": "Серия СТС", "X": "Номер СТС",
}

OWNERS = [
    "ООО «Автотранспортное предприятие № 3»", "МУП «Горэлектротранс»",
    "ОАО «Северная строительная компания»", "ЗАО «Агрофирма Заря»",
    "ГБУ «Дорожное хозяйство района»", "ООО «Логистик-Центр»", "ИП Иванов Пётр Сергеевич",
    "ООО «ТрансСервис»", "ФГУП «Почта России», филиал", "АО «Молочный комбинат „Вологодский“»",
]
MODELS = [
    ("ГАЗ-3302", "Грузовой фургон", 107, 3500), ("КАМАЗ-65115", "Самосвал", 300, 25200),
    ("ПАЗ-32054", "Автобус", 130, 7630), ("ЛАДА 210740", "Легковой седан", 74, 1460),
    ("УАЗ-390995", "Грузопассажирский", 112, 3070), ("МАЗ-5440A8", "Седельный тягач", 412, 18000),
    ("Hyundai HD78", "Грузовой бортовой", 140, 7800), ("Ford Transit", "Микроавтобус", 125, 3500),
    ("ЗИЛ-433362", "Грузовой бортовой", 150, 10400), ("Toyota Camry", "Легковой седан", 181, 2100),
]
COLORS = ["белый", "синий", "серебристый", "красный", "чёрный", "зелёный", "жёлтый", "серый"]
LETTERS = "АВЕКМНОРСТУХ"
VIN_CHARS = "0123456789ABCDEFGHJKLMNPRSTUVWXYZ"


DATE = xlwt.easyxf(num_format_str="DD.MM.YYYY")


def heading(ws):
    title = xlwt.easyxf("font: bold on, height 280")
    ws.write(0, 1, "Реестр транспортных средств", title)
    ws.write(1, 1, "Отдел технического контроля")
    ws.write(2, 1, "Сформирован: 17.12.2026")
    for letter, text in HEADINGS.items():
        ws.write(4, COL[letter], text, xlwt.easyxf("font: bold on"))


def vehicle(ws, row, rnd, number):
    model, kind, power, mass = rnd.choice(MODELS)
    plate = rnd.choice(LETTERS) + "%03d" % rnd.randint(1, 999) + rnd.choice(LETTERS) + rnd.choice(LETTERS)
    vin = "X" + "".join(rnd.choice(VIN_CHARS) for _ in range(16))
    cells = {
        "A": number, "B": rnd.choice(OWNERS), "C": plate, "D": str(rnd.choice([35, 76, 77, 78, 177, 799])),
        "E": model, "F": rnd.randint(1995, 2024), "G": vin, "H": rnd.choice(["B", "C", "D"]),
        "I": vin if rnd.random() < 0.7 else "ОТСУТСТВУЕТ", "J": "ОТСУТСТВУЕТ" if rnd.random() < 0.6 else vin[:12],
        "K": "%s %07d" % (rnd.choice(["ЯМЗ-236", "ЗМЗ-40522", "740.31", "4HK1", "2AZ"]), rnd.randint(1, 9999999)),
        "L": kind, "M": rnd.choice(["бензин", "дизель", "газ"]), "N": rnd.choice(COLORS),
        "O": "%02d%s" % (rnd.randint(10, 99), rnd.choice(["ТА", "МО", "НК"])), "P": "%06d" % rnd.randint(1, 999999),
        "Q": power, "R": mass, "S": mass // 2, "U": "",
        "V": kind, "W": "%02d%s" % (rnd.randint(10, 99), rnd.choice(LETTERS)), "X": "%06d" % rnd.randint(1, 999999),
    }
    for letter, value in cells.items():
        if value != "":
            ws.write(row, COL[letter], value)
    ws.write(row, COL["T"], 45000 + rnd.randint(0, 1500), DATE)


def sample(path):
    rnd = random.Random(2026)
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Реестр", cell_overwrite_ok=True)
    heading(ws)
    rows = 300
    for i in range(rows):
        vehicle(ws, 5 + i, rnd, i + 1)
    # A clerk's typing: power as text, an unreadable VIN cell holding a sheet error.
    ws.write(5 + 10, COL["Q"], "150")
    ws.row(5 + 41).set_cell_error(COL["G"], 0x2A)  # #N/A
    # Row 6 + rows stays empty and ends the data; a note below it is never read.
    ws.write(5 + rows + 2, COL["B"], "Итого транспортных средств: %d" % rows)
    wb.save(path)


def edge(path):
    """Rows 6..: the cases the conversion must get right, one per row."""
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Лист1", cell_overwrite_ok=True)
    heading(ws)
    base = {"B": "Орг", "C": "А001АА", "D": "77", "E": "ГАЗ-3302", "F": "2010", "G": "XTH330200A1234567",
            "I": "КУЗОВ1", "J": "ШАССИ1", "K": "ДВ1", "N": "белый", "Q": 100, "R": 3500,
            "V": "Грузовой", "W": "77А", "X": "123456"}

    def put(row, values):
        cells = dict(base)
        cells.update(values)
        for letter, value in cells.items():
            if value is None:
                continue
            if value == "":
                ws.row(row).set_cell_text(COL[letter], "")  # a zero-length text, not a blank
            else:
                ws.write(row, COL[letter], value)

    put(5, {"B": "Общество с ограниченной ответственностью «Транспортная компания Север-Юг»",
            "C": "ABCDEFGH", "D": "12345678", "F": 2005, "Q": None, "W": "ABCD", "R": 1234.5})
    put(6, {"C": None, "D": "123456", "Q": "100", "G": "ZFA22300005556777ZZ"})
    ws.row(7).set_cell_error(COL["G"], 0x2A)  # #N/A
    put(7, {"G": None})
    put(8, {"Q": "сто"})
    put(9, {"Q": ""})
    put(10, {"Q": 12345678})                       # too wide for POWER
    put(11, {"N": "", "C": None, "D": None})
    ws.write(11, COL["T"], 38718.75, xlwt.easyxf(num_format_str="DD.MM.YYYY HH:MM"))
    ws.write(11, COL["X"], 38718.5, xlwt.easyxf(num_format_str="DD.MM.YYYY"))
    ws.row(11).set_cell_boolean(COL["K"], True)
    ws.write(11, COL["E"], 0.25)
    # Row 13: only columns that are never read.
    for letter in "AHLMOPSTU":
        ws.write(12, COL[letter], "x")
    put(13, {})                                    # after the end: never read
    wb.save(path)


def heading_only(path):
    """The title rows and nothing below them."""
    wb = xlwt.Workbook(encoding="utf-8")
    heading(wb.add_sheet("Лист1"))
    wb.save(path)


def full(path):
    """Column B filled on every row from 6 to the sheet's last, 65536: no empty row ends it."""
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Лист1")
    for row in range(5, 65536):
        ws.write(row, COL["B"], row + 1)
        if row % 5000 == 0:
            ws.flush_row_data()
    wb.save(path)


def bench(rows, path):
    rnd = random.Random(rows)
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Реестр", cell_overwrite_ok=True)
    heading(ws)
    for i in range(rows):
        vehicle(ws, 5 + i, rnd, i + 1)
        if i % 5000 == 0:
            ws.flush_row_data()
    wb.save(path)


def blocks(path):
    """Rows 6..8005 hold vehicles, some of which fail (the failures are the fixture edge's);
    row 6506 is empty and ends the data, so the failing rows below it are never reported."""
    rnd = random.Random(8000)
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Реестр", cell_overwrite_ok=True)
    heading(ws)
    empty = 6505  # 0-based
    for row in range(5, 8005):
        if row == empty:
            continue
        vehicle(ws, row, rnd, row - 4)
        # Failing rows spread over the sheet, among them both sides of where the conversion
        # splits the rows into blocks (1-based rows 262, 774, 1798, 3846, 5894 begin blocks).
        if row % 613 == 0 or row in (260, 261, 772, 773, 1796, 1797, 3844, 3845, 5892, 5893):
            ws.write(row, COL["Q"], "сто")
        elif row % 1009 == 0:
            ws.write(row, COL["R"], 1e20)  # too wide for MAXMASSA
        elif row % 1499 == 0:
            ws.row(row).set_cell_error(COL["G"], 0x2A)  # #N/A
        if row % 2000 == 0:
            ws.flush_row_data()
    wb.save(path)


if __name__ == "__main__":
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    if kind == "sample" and len(sys.argv) == 3:
        sample(sys.argv[2])
    elif kind == "edge" and len(sys.argv) == 3:
        edge(sys.argv[2])
    elif kind == "heading" and len(sys.argv) == 3:
        heading_only(sys.argv[2])
    elif kind == "full" and len(sys.argv) == 3:
        full(sys.argv[2])
    elif kind == "blocks" and len(sys.argv) == 3:
        blocks(sys.argv[2])
    elif kind == "bench" and len(sys.argv) == 4:
        bench(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)
