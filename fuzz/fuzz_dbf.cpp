// dBASE table with its memo file: the first two bytes split the input into the two files.
#include "DBFFile.h"
#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  if (size < 2) return 0;
  const int readAhead = data[0] % 4;
  size_t split = static_cast<size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (split > size) split = size;
  const std::string table = files.write("t.dbf", data, split);
  files.write("t.dbt", data + split, size - split);
  DBFFile dbf(readAhead);
  if (!dbf.Open(table)) return 0;
  std::string value;
  int records = 0;
  for (int more = dbf.Query(); more && records < 5000; more = dbf.NextRecord(), ++records) {
    for (int i = 0; i < dbf.GetFieldCount(); ++i) {
      dbf.GetFieldValue(i, value);
      dbf.GetFieldValueRaw(dbf.GetFieldName(i), value);
    }
  }
  dbf.ReadRecord(records / 2);
  return 0;
}
