#include "platform/db/postgres/postgres_functions.h"

#include <cstdint>
#include <cstdio>

#include "platform/db/sql_lexer.h"

namespace plat::db {

namespace {

// Texts count their bytes in the server's GBK, as on SQLite: a character counts as many
// bytes as its GB18030 form, the encoding the connection exchanges (one for ASCII, two for
// every GBK character). A part of a text holds whole characters only: a character that the
// bytes asked for cut in half is left out, since a PostgreSQL text cannot hold half of one.
// A number in place of a text counts in its text form.
struct Function {
  const char* signature;  // the name and the arguments
  const char* result;     // what RETURNS names; empty with OUT arguments
  const char* language;
  bool strict;  // a NULL argument gives NULL
  const char* body;
};

constexpr Function kFunctions[] = {
    // A number as Mid, Left and Right take a count: its whole part.
    {"jet_int(v double precision)", "bigint", "sql", true, R"sql(
SELECT CASE WHEN v >= 9.2e18 THEN 9200000000000000000 WHEN v <= -9.2e18 THEN -9200000000000000000
            WHEN v = v THEN trunc(v)::bigint ELSE 0 END
)sql"},
    // The whole characters within the bytes [first, first + count) of a text, from 0 (a
    // GB18030 character beyond GBK, whose second byte is a digit, has four).
    {"jet_bytes(s text, first bigint, count bigint)", "text", "plpgsql", true, R"sql(
DECLARE
  b bytea := convert_to(s, 'GB18030');
  n integer := length(b);
  last bigint;
  i integer := 0;
  w integer;
  a integer := -1;
  z integer := 0;
BEGIN
  IF first >= n OR count <= 0 THEN RETURN ''; END IF;
  last := first + least(count, n);
  WHILE i < n AND i < last LOOP
    IF get_byte(b, i) < 128 THEN
      w := 1;
    ELSIF i + 1 < n AND get_byte(b, i + 1) BETWEEN 48 AND 57 THEN
      w := 4;
    ELSE
      w := 2;
    END IF;
    IF i >= first AND i + w <= last THEN
      IF a < 0 THEN a := i; END IF;
      z := i + w;
    END IF;
    i := i + w;
  END LOOP;
  IF a < 0 THEN RETURN ''; END IF;
  RETURN convert_from(substring(b FROM a + 1 FOR z - a), 'GB18030');
END
)sql"},
    // Len, Left, Right and Mid.
    {"jet_len(s text)", "integer", "sql", true, R"sql(SELECT octet_length(convert_to(s, 'GB18030')))sql"},
    {"jet_len(v double precision)", "integer", "sql", true, R"sql(SELECT octet_length(v::text))sql"},
    {"jet_left(s text, n double precision)", "text", "sql", true, R"sql(SELECT jet_bytes(s, 0, jet_int(n)))sql"},
    {"jet_left(v double precision, n double precision)", "text", "sql", true, R"sql(SELECT jet_left(v::text, n))sql"},
    {"jet_right(s text, n double precision)", "text", "sql", true, R"sql(SELECT CASE WHEN jet_int(n) >= jet_len(s) THEN s ELSE jet_bytes(s, jet_len(s) - greatest(jet_int(n), 0), jet_int(n)) END)sql"},
    {"jet_right(v double precision, n double precision)", "text", "sql", true, R"sql(SELECT jet_right(v::text, n))sql"},
    {"jet_mid(s text, start double precision)", "text", "sql", true, R"sql(SELECT jet_bytes(s, greatest(jet_int(start), 1) - 1, jet_len(s)))sql"},
    {"jet_mid(s text, start double precision, count double precision)", "text", "sql", true, R"sql(SELECT jet_bytes(s, greatest(jet_int(start), 1) - 1, jet_int(count)))sql"},
    {"jet_mid(v double precision, start double precision)", "text", "sql", true, R"sql(SELECT jet_mid(v::text, start))sql"},
    {"jet_mid(v double precision, start double precision, count double precision)", "text", "sql", true, R"sql(SELECT jet_mid(v::text, start, count))sql"},
    // A column's text with its trailing blanks, which its cast to text drops (the text
    // columns are BPCHAR, which compare without them): Len, Left, Right and Mid count the
    // blanks, as they do on SQLite.
    {"jet_blanked(s bpchar)", "text", "sql", true, R"sql(SELECT s::text || repeat(' ', octet_length(s) - octet_length(s::text)))sql"},
    {"jet_len(s bpchar)", "integer", "sql", true, R"sql(SELECT jet_len(jet_blanked(s)))sql"},
    {"jet_left(s bpchar, n double precision)", "text", "sql", true, R"sql(SELECT jet_left(jet_blanked(s), n))sql"},
    {"jet_right(s bpchar, n double precision)", "text", "sql", true, R"sql(SELECT jet_right(jet_blanked(s), n))sql"},
    {"jet_mid(s bpchar, start double precision)", "text", "sql", true, R"sql(SELECT jet_mid(jet_blanked(s), start))sql"},
    {"jet_mid(s bpchar, start double precision, count double precision)", "text", "sql", true, R"sql(SELECT jet_mid(jet_blanked(s), start, count))sql"},
    // Nz(x) without a default: an empty text for a text, 0 for a number (a number cannot
    // be an empty text here).
    {"jet_nz(s text)", "text", "sql", false, R"sql(SELECT coalesce(s, ''))sql"},
    {"jet_nz(v integer)", "integer", "sql", false, R"sql(SELECT coalesce(v, 0))sql"},
    {"jet_nz(v double precision)", "double precision", "sql", false, R"sql(SELECT coalesce(v, 0))sql"},
    {"jet_nz(v anycompatible, otherwise anycompatible)", "anycompatible", "sql", false, R"sql(SELECT coalesce(v, otherwise))sql"},
    // Val: the leading number of a text, blanks anywhere skipped: a sign, digits, a point and
    // an exponent, as C's strtod reads them (beyond a double: an infinity or 0). The parts are
    // read by anchored patterns, and no more than the first 800 significant digits (and whether
    // any digit after them is not 0) reach the arithmetic, which is enough for the nearest
    // double: linear in the text.
    {"jet_val(s text)", "double precision", "plpgsql", true, R"sql(
DECLARE
  t text := translate(s, ' ' || chr(9) || chr(10) || chr(13), '');
  negative boolean := left(t, 1) = '-';
  whole text := substring(t FROM '^[+-]?([0-9]*)');
  digits text := whole || coalesce(substring(t FROM '^[+-]?[0-9]*\.([0-9]*)'), '');
  significant text := ltrim(digits, '0');
  exponent text := substring(t FROM '^[+-]?[0-9]*(?:\.[0-9]*)?[eE]([+-]?[0-9]+)');
  e integer := 0;
  lead integer;
  x numeric;
BEGIN
  IF digits = '' THEN RETURN 0; END IF;
  IF exponent IS NOT NULL THEN
    -- read a digit at a time, the exponent stops growing at 100000
    e := CASE WHEN length(ltrim(ltrim(exponent, '+-'), '0')) > 6 THEN 100000
              ELSE least(ltrim(exponent, '+-')::integer, 100000) END;
    IF left(exponent, 1) = '-' THEN e := -e; END IF;
  END IF;
  -- the power of ten of the first significant digit
  lead := length(whole) - (length(digits) - length(significant)) - 1;
  IF significant <> '' AND lead + e > 400 THEN
    RETURN CASE WHEN negative THEN '-Infinity'::double precision ELSE 'Infinity'::double precision END;
  END IF;
  IF significant = '' OR lead + e < -400 THEN
    RETURN CASE WHEN negative THEN '-0'::double precision ELSE 0 END;
  END IF;
  IF length(significant) > 800 THEN
    significant := left(significant, 800) || CASE WHEN rtrim(substr(significant, 801), '0') = '' THEN '' ELSE '1' END;
  END IF;
  x := (CASE WHEN negative THEN '-0.' ELSE '0.' END || significant || 'e' || (lead + 1 + e))::numeric;
  -- Rounded to the nearest double, half to even: from halfway between the largest double and
  -- 2^1024 on an infinity, up to halfway between 0 and the least double 0 (the bounds exact).
  IF lead + e >= 308 AND abs(x) >= power(2::numeric, 1024) - power(2::numeric, 970) THEN
    RETURN sign(x) * 'Infinity'::double precision;
  END IF;
  IF lead + e <= -323 AND abs(x) * power(2::numeric, 1075) <= 1 THEN
    RETURN CASE WHEN x < 0 THEN '-0'::double precision ELSE 0 END;
  END IF;
  RETURN x::double precision;
END
)sql"},
    {"jet_val(v double precision)", "double precision", "sql", true, R"sql(SELECT v)sql"},
    // C's "%.*f" of a double that is not negative: its exact binary value rounded half to even.
    // That value has at most 1074 digits after the point: those past them are zeros.
    {"jet_fixed(v double precision, decimals integer)", "text", "plpgsql", true, R"sql(
DECLARE
  bits bigint := ('x' || encode(float8send(v), 'hex'))::bit(64)::bigint;
  e integer := ((bits >> 52) & 2047)::integer;
  m numeric := (bits & 4503599627370495)::numeric;
  x numeric;
  f numeric;
  s text;
BEGIN
  IF decimals > 1100 THEN
    s := jet_fixed(v, 1100);
    RETURN CASE WHEN strpos(s, '.') > 0 THEN s || repeat('0', decimals - 1100) ELSE s END;
  END IF;
  IF e = 2047 THEN RETURN CASE WHEN m = 0 THEN 'inf' ELSE 'nan' END; END IF;
  IF e = 0 THEN e := 1; ELSE m := m + 4503599627370496; END IF;
  e := e - 1075;
  IF e >= 0 THEN
    x := m * trunc(power(2::numeric, e));
  ELSE
    x := (trunc(m * power(5::numeric, -e))::text || 'e' || e)::numeric;
  END IF;
  x := x * trunc(power(10::numeric, decimals));
  f := floor(x);
  IF x - f > 0.5 OR (x - f = 0.5 AND mod(f, 2) = 1) THEN f := f + 1; END IF;
  s := trunc(f)::text;
  IF decimals = 0 THEN RETURN s; END IF;
  IF length(s) <= decimals THEN s := repeat('0', decimals + 1 - length(s)) || s; END IF;
  RETURN left(s, length(s) - decimals) || '.' || right(s, decimals);
END
)sql"},
    // Format with a number format: "0" and "#" digits, "," grouping, "%" a percentage. Each
    // step linear in the format.
    {"jet_format_number(v double precision, fmt text)", "text", "plpgsql", true, R"sql(
DECLARE
  first integer := length(substring(fmt FROM '^[^0#]*')) + 1;
  last integer := length(fmt) - length(substring(fmt FROM '[^0#]*$'));
  prefix text;
  suffix text;
  body text;
  point integer;
  int_part text;
  decimals integer;
  min_int integer;
  grouping boolean;
  negative boolean;
  digits text;
  frac text := '';
  shown integer;
  tail integer;
  zeros integer;
  i integer;
BEGIN
  IF first > length(fmt) THEN RETURN fmt; END IF;
  prefix := left(fmt, first - 1);
  suffix := substr(fmt, last + 1);
  body := substr(fmt, first, last + 1 - first);
  IF strpos(fmt, '%') > 0 THEN v := v * 100; END IF;
  point := strpos(body, '.');
  int_part := CASE WHEN point = 0 THEN body ELSE left(body, point - 1) END;
  decimals := CASE WHEN point = 0 THEN 0 ELSE jet_len(substr(body, point + 1)) END;
  min_int := length(int_part) - length(replace(int_part, '0', ''));
  grouping := strpos(int_part, ',') > 0;
  negative := v < 0;
  digits := jet_fixed(abs(v), decimals);
  IF strpos(digits, '.') > 0 THEN
    frac := substr(digits, strpos(digits, '.'));
    digits := left(digits, strpos(digits, '.') - 1);
  END IF;
  digits := ltrim(digits, '0');
  shown := greatest(length(digits), min_int);
  IF grouping AND shown > 3 THEN
    -- In groups of three from the right: the digits themselves (at most 309, or inf or nan)
    -- with the zeros that fill them out to a multiple of three, a group at a time; the zeros
    -- before those as repeated groups.
    tail := least(shown, greatest(3, 3 * ((length(digits) + 2) / 3)));
    zeros := shown - tail;
    digits := repeat('0', tail - length(digits)) || digits;
    i := length(digits) - 3;
    WHILE i > 0 LOOP
      digits := left(digits, i) || ',' || substr(digits, i + 1);
      i := i - 3;
    END LOOP;
    IF zeros > 0 THEN
      i := CASE WHEN zeros % 3 = 0 THEN 3 ELSE zeros % 3 END;
      digits := repeat('0', i) || repeat(',000', (zeros - i) / 3) || ',' || digits;
    END IF;
  ELSIF length(digits) < min_int THEN
    digits := repeat('0', min_int - length(digits)) || digits;
  END IF;
  RETURN CASE WHEN negative AND (digits || frac) ~ '[1-9]' THEN '-' ELSE '' END || prefix || digits || frac || suffix;
END
)sql"},
    // sscanf's %<width>d at a position of a text: the number and the position after it (0: none).
    // The blanks before it are skipped by one anchored pattern: linear in the text.
    {"jet_scan(s text, at integer, width integer, OUT value integer, OUT next integer)", "", "plpgsql", true, R"sql(
DECLARE
  rest text := substr(s, at);
  blanks integer := length(substring(rest FROM '^[' || chr(9) || chr(10) || chr(11) || chr(12) || chr(13) || ' ]*'));
  sign text;
  digits text;
BEGIN
  value := 0;
  next := 0;
  rest := substr(rest, blanks + 1);
  sign := coalesce(substring(rest FROM '^[+-]'), '');
  -- the width counts the sign
  digits := substring(left(rest, width) FROM '^[+-]?([0-9]*)');
  IF digits = '' THEN RETURN; END IF;
  value := digits::integer;
  IF sign = '-' THEN value := -value; END IF;
  next := at + blanks + length(sign) + length(digits);
END
)sql"},
    // C's "%0<width>d".
    {"jet_pad(v integer, width integer)", "text", "sql", true, R"sql(
SELECT CASE WHEN v < 0 THEN '-' || lpad(abs(v)::text, greatest(width - 1, length(abs(v)::text)), '0')
            ELSE lpad(v::text, greatest(width, length(v::text)), '0') END
)sql"},
    // Format with a date format of a date text: YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD, with a
    // time HH:MM:SS after a blank, a dash or a T; any other text stays as it is.
    {"jet_format_date(v text, fmt text)", "text", "plpgsql", true, R"sql(
DECLARE
  y integer; mo integer; d integer; h integer := 0; mi integer := 0; sec integer := 0;
  r record;
  sep text;
  at integer := 0;
  one text[];
  two text[];
  part text;
  k integer;
  pieces text[] := '{}';
  after_hour boolean := false;
BEGIN
  -- YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD
  FOREACH sep IN ARRAY ARRAY['-', '/', ''] LOOP
    r := jet_scan(v, 1, 4);
    CONTINUE WHEN r.next = 0 OR substr(v, r.next, length(sep)) <> sep;
    y := r.value;
    r := jet_scan(v, r.next + length(sep), 2);
    CONTINUE WHEN r.next = 0 OR substr(v, r.next, length(sep)) <> sep;
    mo := r.value;
    r := jet_scan(v, r.next + length(sep), 2);
    CONTINUE WHEN r.next = 0;
    d := r.value;
    at := r.next;
    EXIT;
  END LOOP;
  IF at = 0 THEN RETURN v; END IF;
  -- a time HH:MM:SS after a blank, a dash or a T
  IF substr(v, at, 1) IN (' ', '-', 'T') THEN
    r := jet_scan(v, at + 1, 2);
    IF r.next > 0 THEN
      h := r.value;
      IF substr(v, r.next, 1) = ':' THEN
        r := jet_scan(v, r.next + 1, 2);
        IF r.next > 0 THEN
          mi := r.value;
          IF substr(v, r.next, 1) = ':' THEN
            r := jet_scan(v, r.next + 1, 2);
            IF r.next > 0 THEN sec := r.value; END IF;
          END IF;
        END IF;
      END IF;
    END IF;
  END IF;
  -- The format's runs in order: a run of one date letter (of either case) becomes its part,
  -- any other text stays as it is.
  one := ARRAY[jet_pad(y % 100, 2), jet_pad(mo, 1), jet_pad(d, 1), jet_pad(h, 1), jet_pad(mi, 1), jet_pad(sec, 1)];
  two := ARRAY[jet_pad(y % 100, 2), jet_pad(mo, 2), jet_pad(d, 2), jet_pad(h, 2), jet_pad(mi, 2), jet_pad(sec, 2)];
  FOR part IN SELECT m.p[1] FROM regexp_matches(fmt, '([yY]+|[mM]+|[dD]+|[hH]+|[nN]+|[sS]+|[^yYmMdDhHnNsS]+)', 'g')
                                 WITH ORDINALITY AS m(p, ord) ORDER BY m.ord LOOP
    k := strpos('ymdhns', translate(left(part, 1), 'YMDHNS', 'ymdhns'));
    IF k = 0 THEN
      pieces := array_append(pieces, part);
    ELSE
      IF k = 2 AND after_hour THEN k := 5; END IF;  -- m after h is minutes
      pieces := array_append(pieces, CASE WHEN k = 1 AND length(part) >= 3 THEN jet_pad(y, 4)
                                          WHEN length(part) >= 2 THEN two[k] ELSE one[k] END);
      after_hour := k = 4;
    END IF;
  END LOOP;
  RETURN array_to_string(pieces, '');
END
)sql"},
    // Format(value, format) of a value in its text form and as a number.
    {"jet_format_value(v text, num double precision, fmt text)", "text", "plpgsql", true, R"sql(
DECLARE
  named text := translate(fmt, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz');
BEGIN
  IF named = 'general number' THEN RETURN v; END IF;
  fmt := CASE named WHEN 'fixed' THEN '0.00' WHEN 'standard' THEN '#,##0.00' WHEN 'percent' THEN '0.00%'
                    WHEN 'short date' THEN 'yyyy-mm-dd' WHEN 'long date' THEN 'yyyy-mm-dd'
                    WHEN 'medium date' THEN 'yyyy-mm-dd' WHEN 'general date' THEN 'yyyy-mm-dd hh:nn:ss'
                    WHEN 'long time' THEN 'hh:nn:ss' WHEN 'medium time' THEN 'hh:nn:ss'
                    WHEN 'short time' THEN 'hh:nn' ELSE fmt END;
  IF fmt ~ '[yYmMdDhHnNsS]' THEN RETURN jet_format_date(v, fmt); END IF;
  RETURN jet_format_number(num, fmt);
END
)sql"},
    // Format(value) and Format(value, format).
    {"jet_format(v text)", "text", "sql", true, R"sql(SELECT v)sql"},
    {"jet_format(v double precision)", "text", "sql", true, R"sql(SELECT v::text)sql"},
    {"jet_format(v text, fmt text)", "text", "sql", false, R"sql(SELECT CASE WHEN v IS NULL THEN NULL ELSE jet_format_value(v, jet_val(v), coalesce(fmt, '')) END)sql"},
    {"jet_format(v double precision, fmt text)", "text", "sql", false, R"sql(SELECT CASE WHEN v IS NULL THEN NULL ELSE jet_format_value(v::text, v, coalesce(fmt, '')) END)sql"},
};

}  // namespace

std::vector<std::string> JetFunctionStatements() {
  std::vector<std::string> out;
  for (const Function& f : kFunctions) {
    std::string sql = std::string("CREATE OR REPLACE FUNCTION ") + f.signature;
    if (*f.result != '\0') sql += std::string(" RETURNS ") + f.result;
    sql += std::string(" LANGUAGE ") + f.language + " IMMUTABLE" + (f.strict ? " STRICT" : "") + " AS " +
           sql::SingleQuoted(f.body);
    out.push_back(std::move(sql));
  }
  return out;
}

std::string TextsDigest(const std::vector<std::string>& texts) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::string& s : texts) {
    for (unsigned char c : s + "\n") {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string JetFunctionsVersion() { return TextsDigest(JetFunctionStatements()); }

}  // namespace plat::db
