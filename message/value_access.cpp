/*
 * Moves column values between a recordset's current row and plain C++ types. Reads go by result
 * position and pass database errors on, while writes go by column name through one helper that
 * swallows them. To get from a name to a position, a caller builds a field map once per result and
 * searches it with an upper-case name.
 */
#include "message/value_access.h"

#include <cstdio>

#include "message/text_utils.h"

using plat::db::DbError;
using plat::db::Recordset;
using plat::db::Value;

std::string GetDaoText(Recordset& rs, int position) { return rs.GetValue(position).AsText(); }
int32_t GetDaoLong(Recordset& rs, int position) { return rs.GetValue(position).AsLong(); }
double GetDaoDouble(Recordset& rs, int position) { return rs.GetValue(position).AsDouble(); }
bool GetDaoBool(Recordset& rs, int position) { return rs.GetValue(position).AsBool(); }

namespace {

// Returns 1 even when the column was refused, so the result cannot tell a caller that a value was
// lost. Exceptions other than DbError still pass through.
int SetIgnoringFailure(Recordset& rs, const std::string& column, const Value& value) {
  try {
    rs.SetValue(column, value);
  } catch (const DbError&) {
    // One column that cannot be set must not stop the row from being written.
  }
  return 1;
}

std::string FieldMap(Recordset& rs) {
  std::string map = ",";
  const int n = rs.FieldCount();
  for (int i = 0; i < n; ++i) {
    map += UpperAscii(rs.FieldName(i));
    // "-%03d,"
    char pos[16];
    int len = 0;
    pos[len++] = '-';
    // Three padded digits give the lookup a fixed width to read: position 12 becomes 0, 1, 2 and
    // is stored as "-012,".
    if (i < 1000) {
      pos[len++] = static_cast<char>('0' + i / 100);
      pos[len++] = static_cast<char>('0' + i / 10 % 10);
      pos[len++] = static_cast<char>('0' + i % 10);
    } else {
      len += std::snprintf(pos + len, sizeof pos - static_cast<size_t>(len), "%d", i);
    }
    pos[len++] = ',';
    map.append(pos, static_cast<size_t>(len));
  }
  return map;
}

}  // namespace

int SetDaoText(Recordset& rs, const std::string& column, const std::string& value) {
  return SetIgnoringFailure(rs, column, Value::Text(value));
}
int SetDaoLong(Recordset& rs, const std::string& column, int32_t value) {
  return SetIgnoringFailure(rs, column, Value::Long(value));
}
int SetDaoDouble(Recordset& rs, const std::string& column, double value) {
  return SetIgnoringFailure(rs, column, Value::Double(value));
}
int SetDaoBool(Recordset& rs, const std::string& column, unsigned char value) {
  return SetIgnoringFailure(rs, column, Value::Bool(value != 0));
}

std::string DaoFieldMap(Recordset& rs) { return FieldMap(rs); }
std::string OdbcFieldMap(Recordset& rs) { return FieldMap(rs); }

int OdbcRowValues(Recordset& rs, std::vector<std::string>& values) {
  const int n = rs.FieldCount();
  // Only ever grows, so a vector reused from a wider row keeps old texts past the returned count.
  if (values.size() < static_cast<size_t>(n)) values.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Value v = rs.GetValue(i);
    values[static_cast<size_t>(i)] = v.IsNull() ? std::string() : v.AsText();
  }
  return n;
}

std::string UpperAscii(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // A lead byte at the very end of the text just ends the loop and is kept.
    if (c >= 0x81 && c <= 0xFE) {
      ++i;  // lead byte of a GBK character: its trail byte may look like a letter
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

int FindInFieldMap(const std::string& map, const std::string& upper_name) {
  std::string probe;
  probe.reserve(upper_name.size() + 2);
  // The comma and dash delimit the name: ",ID-" does not match inside ",USERID-003,". With
  // duplicate names the first position wins.
  probe += ',';
  probe += upper_name;
  probe += '-';
  std::string::size_type at = map.find(probe);
  if (at == std::string::npos) return -1;
  return TextToInt(SubText(map, static_cast<int>(at + probe.size()), 3));
}
