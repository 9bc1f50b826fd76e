// How the parts of the session handler render what they send: a message as its
// connection's worker sends it, and the answer that stands in for one too long for a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "message/message.h"

// A message as its connection's worker sends it: `size` -200 (scrambled) unless it is -100.
// Counted in `share` (plat::memory) for as long as it lives.
std::shared_ptr<const std::string> Rendered(const CMessageRecord& message, int32_t* size, int share);

// The length of the reply's wire text, with `left_out` bytes more of its text that it does
// not hold, when it is too long for one frame; 0 when it fits.
size_t LengthBeyondOneFrame(const CMessageRecord& reply, size_t left_out = 0);

// The answer "N" that stands in for a reply too long for one frame: the worker would drop
// that reply, and the client would wait for it for ever.
CMessageRecord TooLongAnswer(const CMessageRecord& reply, size_t length);

// The log line that says which request of `user` got that answer instead.
std::string TooLongAnswerLine(const CMessageRecord& request, const std::string& user, const CMessageRecord& answer);
