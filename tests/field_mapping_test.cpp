#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter.h"
#include "field_mapping.h"

// The statement the query holds is the one the form description always carried, line by line.
TEST(FieldMapping, InsertStatementText) {
  const std::vector<std::string> expected = {
      "insert into temp",
      "(  ORG",
      ",  REGMARK",
      ",  VIN",
      ",  COLOR",
      ",  MODEL",
      ",  YEARTS",
      ",  BODYNUM",
      ",  CHASSNUM",
      ",  ENGINENUM",
      ",  POWER",
      ",  MAXMASSA",
      ",  VID_TEXT",
      ",  REGSERIES",
      ",  REGNUM",
      ",  REGDOC",
      ",  ISORG",
      ")",
      "values",
      "( :ORG",
      ", :REGMARK",
      ", :VIN",
      ", :COLOR",
      ", :MODEL",
      ", :YEARTS",
      ", :BODYNUM",
      ", :CHASSNUM",
      ", :ENGINENUM",
      ", :POWER",
      ", :MAXMASSA",
      ", :VID_TEXT",
      ", :REGSERIES",
      ", :REGNUM",
      ", :REGDOC",
      ", :ISORG",
      ")",
      "",
  };
  EXPECT_EQ(mapping::InsertStatement(), expected);
  TConverter conv;
  EXPECT_EQ(conv.ADOQuery.SQL(), expected);
}

// Each column the register has is read by exactly one field, and the columns the row reads are
// the fifteen B, D, C, G, N, E, F, I, J, K, Q, R, V, W, X.
TEST(FieldMapping, ColumnsRead) {
  std::string read;
  for (const mapping::FieldMap& m : mapping::kFieldMap) {
    if (m.before.letter) read += m.before.letter;
    if (m.column.letter) read += m.column.letter;
  }
  EXPECT_EQ(read, "BDCGNEFIJKQRVWX");
  for (char c : read) {
    const mapping::Column* column = nullptr;
    const mapping::FieldMap* m = mapping::FieldOfColumn(c, &column);
    ASSERT_NE(m, nullptr) << c;
    EXPECT_EQ(column->letter, c);
    EXPECT_FALSE(column->meaning.empty()) << c;
  }
  EXPECT_EQ(mapping::FieldOfColumn('A'), nullptr);
  EXPECT_EQ(mapping::FieldOfColumn('H'), nullptr);
}
