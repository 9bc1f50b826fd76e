/*
 * Loads a delimited GBK text file into the Inventory, InventoryProp, Customer or Vendor table
 * through the gateway's upserts. ImportMasterData drives it: ReadImportFile fetches the text,
 * FindSeparator picks the separator from the first line, and each line then passes through
 * NextLine and SplitFields to the Line step of the Importer made for the target. Prepare runs
 * before the first Line. An importer keeps its records from line to line, so a column that a step
 * does not set keeps its earlier value. A refused line is counted and passed over, while a raised
 * error undoes the import, since the writes share one transaction.
 */
#include "tools/text_import.h"

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "platform/text.h"
#include "tables/items/Inventory.h"
#include "tables/items/InventoryClass.h"
#include "tables/record.h"
#include "tables/stock/InventoryProp.h"
#include "tools/books_setup.h"
#include "tools/mnemonic.h"
#include "tools/table_transfer.h"

namespace {

// The most that ReadImportFile takes of a file; bytes beyond it are not read.
constexpr size_t kMaxImportBytes = 3000000;

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The byte length of the character at `i`.
size_t CharLength(const std::string& text, size_t i) {
  // A lead byte that ends the text counts as one byte, so stepping by this length never runs past
  // the end.
  return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// The first occurrence of the character `c` (one or two bytes) at a character boundary.
size_t FindChar(const std::string& text, const std::string& c, size_t from = 0, size_t end = std::string::npos) {
  // `end` bounds where a match may start. Stepping by whole characters matters for the two-byte
  // comma A3 AC: in B0 A3 AC B0 a plain byte search would find it at 1, across two characters,
  // while this loop looks at 0 and 2 only.
  if (end > text.size()) end = text.size();
  for (size_t i = from; i < end; i += CharLength(text, i)) {
    if (text.compare(i, c.size(), c) == 0) return i;
  }
  return std::string::npos;
}

// The four blanks lie below 0x40, where GBK has no trail bytes, so searching byte by byte cannot
// split a character.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void SetText(CTableRecord& record, const char* column, const std::string& value) {
  record.SetValue(record.desc().FindColumn(column), plat::db::Value::Text(value));
}

std::string Text(const CTableRecord& record, const char* column) {
  return record.GetValue(record.desc().FindColumn(column)).AsText();
}

// The twin partner tables of the customer and vendor imports.
struct PartnerTables {
  const char* table;
  const char* code;
  const char* name;
  const char* short_name;
  const char* class_code;
  const char* class_table;
  const char* class_name;
  const char* counter;
};

// PartnerImporter holds a reference to this object and compares its address to choose the wording
// of a refusal, so it must be passed itself and not as a copy.
const PartnerTables kCustomers = {"Customer", "CusCode", "CusName", "CusShort", "CCCode",
                                  "CustomerClass", "CCName", "Customer"};
const PartnerTables kVendors = {"Vendor", "VenCode", "VenName", "VenShort", "VCCode",
                                "VendorClass", "VCName", "Verndor"};

// A record of a described table; DbError while the table is not described yet.
std::unique_ptr<CTableRecord> MakeRecord(const char* table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw plat::db::DbError(std::string("table ") + table + " is not available");
  return desc->make();
}

// The reason a line step gives when Save reports that the upsert wrote nothing.
const std::string& TooLong() { return GBK_TEXT("有值超过了它的列宽"); }

// The import of one target: its preparation and its step for each line. A line step
// returns why it wrote nothing of the line, or "" when it wrote its row.
class Importer {
 public:
  virtual ~Importer() = default;
  virtual void Prepare() {}
  virtual std::string Line(const std::vector<std::string>& f) = 0;
  long rows() const { return rows_; }

 protected:
  // The gateway's upsert, counted when it writes.
  bool Save(CDbGateway& gw, CTableRecord& record) {
    // Counts rows, not lines: a step that stores two records adds 2, so the summary can show more
    // rows written than lines read.
    if (gw.Upsert(record) == 0) return false;
    ++rows_;
    return true;
  }

 private:
  long rows_ = 0;
};

class InventoryImporter : public Importer {
 public:
  explicit InventoryImporter(CDbGateway& gw) : gw_(gw) {
    item_.CompCode = "001";
    item_.Sale = item_.Purchase = item_.Self = item_.Comsume = item_.Producing = item_.Service = 1;
    item_.Accessary = 0;
    prop_.CompCode = "001";
  }
  void Prepare() override {
    CInventoryClassRecord unclassified;
    unclassified.InvCCode = "99";
    unclassified.CompCode = "001";
    unclassified.InvCName = "new";
    gw_.Upsert(unclassified);
  }
  std::string Line(const std::vector<std::string>& f) override {
    if (f[1].empty()) return GBK_TEXT("没有存货名称");
    if (f[0].empty()) return GBK_TEXT("没有存货编码");
    // Over-long texts are cut to these byte limits instead of being refused; the class code in
    // f[5] goes in uncut.
    item_.InvCode = CutText(f[0], 30);
    item_.InvName = CutText(f[1], 60);
    item_.Model = CutText(f[2], 30);
    item_.MUnit = CutText(f[3], 8);
    item_.Label = CutText(f[4], 40);
    item_.InvCCode = f[5];
    item_.ReplaceItem = ImportMnemonic(item_.InvName);
    prop_.InvCode = item_.InvCode;
    const bool item = Save(gw_, item_);
    Save(gw_, prop_);  // a fresh property row: every price and limit back at 0
    return item ? std::string() : TooLong();
  }

 private:
  CDbGateway& gw_;
  CInventoryRecord item_;
  CInventoryPropRecord prop_;
};

class InventoryPropImporter : public Importer {
 public:
  explicit InventoryPropImporter(CDbGateway& gw) : gw_(gw) {
    prop_.CompCode = "001";
    item_.CompCode = "001";
  }
  std::string Line(const std::vector<std::string>& f) override {
    if (f[0].empty()) return GBK_TEXT("没有存货编码");
    prop_.InvCode = f[0];
    // Read before the assignments below, so that the file's values are laid over the stored row
    // and its other columns are kept. An item without a property row is refused, not created.
    if (gw_.Get(prop_) == 0) return GBK_TEXT("没有这个存货的参数");
    prop_.RefCost = TextToDouble(f[1]);
    prop_.SalePrice = TextToDouble(f[2]);
    prop_.EarnRate = TextToDouble(f[4]) * 0.01;  // the file gives a percentage
    if (!Save(gw_, prop_)) return TooLong();
    item_.InvCode = f[0];
    // The property row is already stored here, so a missing item only means that there is no unit
    // to set, and the line still counts as accepted.
    if (gw_.Get(item_) == 0) return std::string();
    item_.MUnit = f[3];
    Save(gw_, item_);
    return std::string();
  }

 private:
  CDbGateway& gw_;
  CInventoryPropRecord prop_;
  CInventoryRecord item_;
};

class PartnerImporter : public Importer {
 public:
  // Two records of the same table: Taken sets its code in lookup_, so a check never disturbs the
  // row being filled.
  PartnerImporter(CDbGateway& gw, const PartnerTables& t)
      : gw_(gw), t_(t), row_(MakeRecord(t.table)), lookup_(MakeRecord(t.table)) {
    SetText(*row_, "CompCode", "001");
    SetText(*lookup_, "CompCode", "001");
  }
  void Prepare() override {
    std::unique_ptr<CTableRecord> unclassified = MakeRecord(t_.class_table);
    SetText(*unclassified, t_.class_code, "99");
    SetText(*unclassified, "CompCode", "001");
    SetText(*unclassified, t_.class_name, "new");
    gw_.Upsert(*unclassified);
  }
  std::string Line(const std::vector<std::string>& f) override {
    if (f[1].empty()) return GBK_TEXT("没有") + (&t_ == &kCustomers ? GBK_TEXT("客户") : GBK_TEXT("供应商")) +
                             GBK_TEXT("名称");
    // Cut before the check, so that Taken looks for the code as it would be stored: one of 35
    // bytes is looked up by its first 30 at most.
    std::string code = f[0].empty() ? FreeNumber() : CutText(f[0], 30);
    // A stored partner is never overwritten: a taken code gets a number of its own.
    if (!f[0].empty() && Taken(code)) code = FreeNumber();
    SetText(*row_, t_.code, code);
    SetText(*row_, t_.name, CutText(f[1], 60));
    SetText(*row_, "ContactPerson", CutText(f[2], 30));
    SetText(*row_, "Phone", CutText(f[3], 40));
    SetText(*row_, "Address", CutText(f[4], 200));
    // A class code of one byte counts as none: "7" becomes "99", the class that Prepare stores,
    // while "07" is kept.
    SetText(*row_, t_.class_code, f[5].size() > 1 ? f[5] : std::string("99"));
    SetText(*row_, t_.short_name, ImportMnemonic(Text(*row_, t_.name)));
    return Save(gw_, *row_) ? std::string() : TooLong();
  }

 private:
  bool Taken(const std::string& code) {
    SetText(*lookup_, t_.code, code);
    return gw_.Get(*lookup_) == 1;
  }
  // The counter's next number, drawn again while a stored partner already has it.
  std::string FreeNumber() {
    std::string code;
    do {
      code = NextNumber(gw_, t_.counter, "001");
    } while (Taken(code));
    return code;
  }

  CDbGateway& gw_;
  const PartnerTables& t_;
  std::unique_ptr<CTableRecord> row_;
  std::unique_ptr<CTableRecord> lookup_;
};

std::unique_ptr<Importer> MakeImporter(CDbGateway& gw, ImportTarget target) {
  switch (target) {
    case ImportTarget::Inventory: return std::make_unique<InventoryImporter>(gw);
    case ImportTarget::InventoryProp: return std::make_unique<InventoryPropImporter>(gw);
    case ImportTarget::Customer: return std::make_unique<PartnerImporter>(gw, kCustomers);
    case ImportTarget::Vendor: return std::make_unique<PartnerImporter>(gw, kVendors);
  }
  return nullptr;
}

}  // namespace

const char* ImportTableName(ImportTarget target) {
  switch (target) {
    case ImportTarget::Inventory: return "Inventory";
    case ImportTarget::InventoryProp: return "InventoryProp";
    case ImportTarget::Customer: return "Customer";
    case ImportTarget::Vendor: return "Vendor";
  }
  return "";
}

// The line steps index their fields unchecked, so this must exceed the highest index used: f[4]
// for InventoryProp, f[5] for the others.
int ImportFieldCount(ImportTarget target) { return target == ImportTarget::InventoryProp ? 5 : 6; }

// A descriptor of 0 or more wins over the path. On false the text is left empty.
bool ReadImportFile(const std::string& path, std::string* text, int fd) {
  text->clear();
  if (path.empty() && fd < 0) return false;
  std::FILE* file = nullptr;
  if (fd >= 0) {
    // The file opened at the check, read from its start.
    const int own = ::dup(fd);
    // The duplicate lets fclose below leave the caller's descriptor open. Both share one file
    // offset, so the caller's position moves as well.
    if (own >= 0 && ::lseek(own, 0, SEEK_SET) == 0) file = ::fdopen(own, "rb");
    // Until fdopen succeeds, no stream owns the duplicate, so it is closed by hand.
    if (file == nullptr && own >= 0) ::close(own);
  } else {
    file = std::fopen(path.c_str(), "rb");
  }
  if (file == nullptr) return false;
  text->resize(kMaxImportBytes);
  const size_t got = std::fread(text->data(), 1, kMaxImportBytes, file);
  // A folder opens, but reading it fails: it is a file that cannot be opened.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    text->clear();
    return false;
  }
  text->resize(got);
  // The text ends at its first zero byte; whatever follows is not imported.
  const size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return true;
}

std::string FindSeparator(const std::string& text) {
  size_t line_end = text.find('\n');
  // Only a text without any LF is taken to end its lines with CR. With neither, there is no first
  // line to judge and the result is empty.
  if (line_end == std::string::npos) line_end = text.find('\r');
  if (line_end == std::string::npos) return std::string();
  // The order here decides, not the place in the line: a first line of A, tab, B, comma, C is
  // split at commas.
  for (const std::string& sep : {std::string(","), GBK_TEXT("，"), std::string("\t")}) {
    if (FindChar(text, sep, 0, line_end) != std::string::npos) return sep;
  }
  return std::string();
}

// Advances *pos past one line end character, so CR LF yields an extra empty piece: "A\r\nB" gives
// "A" with *pos 2, "" with 3, then "B" with 4. Callers drop that piece with RestOfCrLf.
std::string NextLine(const std::string& text, size_t* pos) {
  const size_t start = *pos;
  size_t end = text.find_first_of("\r\n", start);
  if (end == std::string::npos) end = text.size();
  *pos = end == text.size() ? end : end + 1;
  return text.substr(start, end - start);
}

// Returns exactly `count` fields: missing ones are empty, and text after the last one is dropped.
// The separator must not be empty, since it would match at once and `at` would never advance.
std::vector<std::string> SplitFields(const std::string& line, const std::string& separator, int count) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    if (at >= line.size()) {
      fields.emplace_back();
      continue;
    }
    size_t cut = FindChar(line, separator, at);
    if (cut == std::string::npos) cut = line.size();
    std::string field = Trim(line.substr(at, cut - at));
    at = cut == line.size() ? cut : cut + separator.size();
    // Blanks are trimmed first, so the quotes stand at the very ends: `"A1" ` becomes A1. One
    // quote goes from each end, and a separator between quotes still splits. A sixth field keeps
    // its quotes.
    if (i < 5) {
      if (!field.empty() && field.back() == '"') field.pop_back();
      if (!field.empty() && field.front() == '"') field.erase(0, 1);
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::string CutText(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = 0;
  while (end < text.size()) {
    // Stops before a character that would cross the limit: two two-byte characters cut to 3 leave
    // 2 bytes, not half a character.
    const size_t next = end + CharLength(text, end);
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string ImportMnemonic(const std::string& name) {
  std::string code = MakeMnemonicCode(name);
  // At most 19 bytes remain: a code of 20 loses one, a code of 19 stays whole.
  if (code.size() >= 20) code.resize(19);
  return code;
}

std::string ImportSummaryText(const ImportSummary& summary) {
  std::string text = GBK_TEXT("读入 ") + FormatInt(summary.lines) + GBK_TEXT(" 行，写入 ") + FormatInt(summary.rows) +
                     GBK_TEXT(" 行，拒绝 ") + FormatInt(summary.refused) + GBK_TEXT(" 行");
  // Line numbers start at 1, so 0 means that no line was refused.
  if (summary.first_refused > 0) {
    text += GBK_TEXT("（第一个拒绝的是第 ") + FormatInt(summary.first_refused) + GBK_TEXT(" 行：") + summary.why +
            GBK_TEXT("）");
  }
  return text;
}

namespace {

// Whether the piece of text that starts at `start` is the empty rest that a CR LF leaves
// behind its CR: not a line of the file.
bool RestOfCrLf(const std::string& text, size_t start) {
  return start > 0 && start < text.size() && text[start - 1] == '\r' && text[start] == '\n';
}

// Must count as the loop in ImportMasterData does, blank lines included, so that the progress ends
// at its total: "A\r\n\r\nB" is 3 lines.
long FileLines(const std::string& text) {
  long lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    NextLine(text, &pos);
    if (!RestOfCrLf(text, start)) ++lines;
  }
  return lines;
}

}  // namespace

// The file is read and its separator found before the transaction begins, so those two failures
// touch no table. The first line is imported like the others. `summary` is written only after the
// transaction has returned, so a raised error leaves it as it was.
ImportResult ImportMasterData(CDbGateway& gateway, ImportTarget target, const std::string& path,
                              CToolProgress* progress, ImportSummary* summary, int fd) {
  std::string text;
  if (!ReadImportFile(path, &text, fd)) return ImportResult::CannotOpen;
  const std::string separator = FindSeparator(text);
  if (separator.empty()) return ImportResult::NoSeparator;
  const long total = FileLines(text);
  ImportSummary counts;
  InToolTransaction(gateway, [&] {
    // The counts and the importer are set up inside the work, so each run of it starts from zero.
    counts = ImportSummary();
    std::unique_ptr<Importer> importer = MakeImporter(gateway, target);
    importer->Prepare();
    size_t pos = 0;
    long number = 0;
    ReportProgress(progress, 0, total);
    while (pos < text.size()) {
      const size_t start = pos;
      const std::string line = NextLine(text, &pos);
      if (RestOfCrLf(text, start)) continue;
      ++number;
      // A line of blanks holds nothing to read; every line step would skip it.
      if (!Trim(line).empty()) {
        ++counts.lines;
        const std::string why = importer->Line(SplitFields(line, separator, ImportFieldCount(target)));
        if (!why.empty() && counts.refused++ == 0) {
          counts.first_refused = number;
          counts.why = why;
        }
      }
      ReportProgress(progress, number, total);
    }
    counts.rows = importer->rows();
  });
  if (summary != nullptr) *summary = counts;
  return ImportResult::Done;
}
