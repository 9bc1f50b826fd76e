/*
 * Turns a message into its wire text and back. ToWireText and FromWireText walk the header fields
 * in the same order, and position alone tells one field from another, so a change of order must be
 * made in both. The single blank that stands for "no value" in memory travels as an empty token,
 * and the helpers translate it at both ends.
 */
#include "message/message.h"

#include "message/text_utils.h"

CMessageHeader::CMessageHeader()
    : entdate(" "),
      logid(0),
      src(" "),
      dest(" "),
      sockettype(" "),
      msgseqno(0),
      msgtype(" "),
      msgcode(" "),
      sendto(" "),
      sendroute(" "),
      recvfrom(" "),
      recvroute(" "),
      rexmit(" "),
      reject(" "),
      logtime(" "),
      size(0) {}

// The qualified call assigns the header part alone, so a derived object keeps its own members,
// such as socketmsg and arrived.
CMessageHeader& CMessageHeader::CopyHeader(const CMessageHeader& other) {
  if (this != &other) CMessageHeader::operator=(other);
  return *this;
}

int CMessageHeader::SetFields(plat::db::Recordset&) { return 1; }

namespace {

// An empty field and a single blank both become an empty token, so both come back through TakeText
// as one blank.
void AppendText(std::string& out, const std::string& field) {
  if (field != " ") out += field;
  out += kFieldSep;
}

void AppendInt(std::string& out, int32_t value) {
  out += std::to_string(value);
  out += kFieldSep;
}

// Takes the next header token; an empty token restores the single blank.
void TakeText(std::string& header, std::string& field) {
  field = NextToken(header, std::string(1, kFieldSep));
  if (field.empty()) field.assign(1, ' ');
}

void TakeInt(std::string& header, int32_t& field) {
  field = LeadingInt(NextToken(header, std::string(1, kFieldSep)));
}

}  // namespace

int CMessageRecord::ToWireText(std::string& out) const {
  // Reserved at the text's length: each text field and its separator, each number of at
  // most eleven characters and its separator, the line end and the body.
  std::string text;
  size_t length = 3 * 12 + 1 + socketmsg.size();
  for (const std::string* field : {&entdate, &src, &dest, &sockettype, &msgtype, &msgcode, &sendto, &sendroute,
                                   &recvfrom, &recvroute, &rexmit, &reject, &logtime}) {
    length += field->size() + 1;
  }
  text.reserve(length);
  AppendText(text, entdate);
  AppendInt(text, logid);
  AppendText(text, src);
  AppendText(text, dest);
  AppendText(text, sockettype);
  AppendInt(text, msgseqno);
  AppendText(text, msgtype);
  AppendText(text, msgcode);
  AppendText(text, sendto);
  AppendText(text, sendroute);
  AppendText(text, recvfrom);
  AppendText(text, recvroute);
  AppendText(text, rexmit);
  AppendText(text, reject);
  AppendText(text, logtime);
  // Written as stored; it is not computed from the length of socketmsg.
  AppendInt(text, size);
  text += '\n';
  text += socketmsg;
  out = std::move(text);
  return 1;
}

int CMessageRecord::FromWireText(const std::string& text) {
  // The first line feed ends the header, so the body may hold further line feeds and separators.
  // Without one the whole text is header and the body is empty. Missing tokens leave blanks and
  // zeros; tokens beyond the sixteenth are dropped.
  std::string::size_type lf = text.find('\n');
  std::string header = lf == std::string::npos ? text : text.substr(0, lf);
  std::string body = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  TakeText(header, entdate);
  TakeInt(header, logid);
  TakeText(header, src);
  TakeText(header, dest);
  TakeText(header, sockettype);
  TakeInt(header, msgseqno);
  TakeText(header, msgtype);
  TakeText(header, msgcode);
  TakeText(header, sendto);
  TakeText(header, sendroute);
  TakeText(header, recvfrom);
  TakeText(header, recvroute);
  TakeText(header, rexmit);
  TakeText(header, reject);
  TakeText(header, logtime);
  TakeInt(header, size);
  socketmsg = std::move(body);
  return 1;
}
