// The sixteen-field message header that every request, reply, notification and table
// record carries, and the raw message (header plus body) whose wire text is the payload
// of every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace plat::db {
class Recordset;
}

// Header fields in wire order. Text fields hold a single blank when they have no value.
class CMessageHeader {
 public:
  CMessageHeader();
  CMessageHeader(const CMessageHeader&) = default;
  CMessageHeader& operator=(const CMessageHeader&) = default;
  // Not virtual on purpose: records and messages are destroyed through their own type.
  ~CMessageHeader() = default;

  // Assigns all sixteen header fields from `other`; columns and bodies are untouched.
  CMessageHeader& CopyHeader(const CMessageHeader& other);

  // Writes the object's columns into the recordset's current (add-new or edit) row.
  // The header has no columns: writes nothing and returns 1.
  virtual int SetFields(plat::db::Recordset& rs);

  std::string entdate;
  int32_t logid;
  std::string src;
  std::string dest;
  std::string sockettype;
  int32_t msgseqno;
  std::string msgtype;
  std::string msgcode;
  std::string sendto;
  std::string sendroute;
  std::string recvfrom;
  std::string recvroute;
  std::string rexmit;
  std::string reject;
  std::string logtime;
  int32_t size;
};

// A header with one body text: the unit of the wire protocol.
class CMessageRecord : public CMessageHeader {
 public:
  CMessageRecord() = default;

  // Renders the wire text: each header field and 0x08, a line feed, then the body.
  int ToWireText(std::string& out) const;
  // Replaces every field with the values parsed from `text`; never fails.
  int FromWireText(const std::string& text);

  std::string socketmsg;
  // When the request came in from its connection (not on the wire); the epoch for a
  // message made inside the server. A request's limit counts from it.
  std::chrono::steady_clock::time_point arrived{};
};

// The field and record separator of wire and body texts.
inline constexpr char kFieldSep = '\x08';
