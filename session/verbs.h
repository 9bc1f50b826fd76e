// The verbs of the request dispatcher: one table, with a row for each kind of request
// (message type, code, source), that says how the session layer serves it. Whether a
// request may run on a reader thread, which account set's hold it waits for, how it uses
// its database in the pass's batch and what serves it are all read from there.
#pragma once

#include "message/message.h"

// How a request uses its account set's database.
enum class VerbAccess {
  None,
  Read,            // joins the pass's batch as a reader
  Write,           // joins the pass's batch as a writer
  WriteAlone,      // a write of one statement that is all of the request's work
                   // (CCommitBatch::WriteAlone); chosen by the save, never in the table
  OwnTransaction,  // client SQL: outside the batch, in a transaction of its own
};

// What serves a request.
enum class VerbHandler {
  BelowDispatcher,  // the Admin requests (logins among them): the connection serves them
  Statement,        // client SQL: "D1" Delete and "E1" ExecuteSQL
  Dropped,          // "D1" or "E1" with another source: nothing is done or answered
  NextNumber,       // "R1" of GenericConfig: advances the counter and answers it
  Read,             // the reads by key and the cursor requests
  InstantMessage,   // "W1" of InstantMessage: relayed to its receivers
  Save,             // "W1": saved under the posting rules
  Delete,           // "D3": deleted under the posting rules
  StoreUser,        // "RRU" of UserInfo: the row stored as sent, without an answer
  Nothing,          // anything else: runs in the pass and does nothing
};

// Which account set's hold by a tool keeps the request waiting.
enum class VerbWait {
  SessionSet,  // the one the connection is logged in to (none: it never waits)
  LoginSet,    // the one the login names
};

struct Verb {
  VerbHandler handler;
  VerbAccess access;
  bool beside;           // may run on a reader thread, beside the set's thread
  VerbWait wait;
  bool hashes_password;  // a password in the row is hashed on the password threads first
};

// The verb of `request`: the first row of the table that it matches.
const Verb& VerbOf(const CMessageRecord& request);
