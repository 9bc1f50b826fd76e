#include "net/server_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "net/connection_pool.h"
#include "net/frame.h"
#include "net/server_thread.h"
#include "platform/memory_shares.h"

namespace {

std::atomic<uint64_t> g_next_serial{1};

}  // namespace

CServerSocket::CServerSocket(CServerThread* owner) : serial(g_next_serial++), thread_(owner) { encryptMethod = 1; }

ConnectionRef CServerSocket::Ref() {
  if (thread_ == nullptr) return ConnectionRef(ConnectionRef(), this);
  return ConnectionRef(thread_->shared_from_this(), this);
}

int CServerSocket::ReceiveFrames() {
  int room = kFrameBufferSize - accumulated();
  if (room > kMaxReadSize) room = kMaxReadSize;
  long n = handle().Receive(readBuffer(), room);
  if (n == 0 || n == plat::TcpSocket::kFailed) {
    peer_closed_ = true;
    return 0;
  }
  if (n < 0) return 0;
  const int held_before = accumulated();
  AppendReceived(readBuffer(), static_cast<int>(n));
  TakeFrames(held_before);
  return 1;
}

bool CServerSocket::HoldsFrames() const { return thread_ != nullptr && thread_->WaitsForLogin(); }

void CServerSocket::TakeFrames(int held_before) {
  const int bad_before = badStarts();
  int frames = 0;
  // Without a session, what follows a login waits in the buffer (and the socket) until the
  // login is answered.
  held_back_ = false;
  for (;;) {
    if (HoldsFrames()) {
      held_back_ = accumulated() > 0;
      break;
    }
    if (!ExtractFrame()) break;
    HandleFrame();
    ++frames;
  }
  if (accountSet.load() == 0 && (badStarts() != bad_before || HoldsNoFrameStart())) refused_ = true;
  // A frame begun in this read, or the rest of one after a frame taken, starts its wait.
  if (accumulated() > 0 && (held_before == 0 || frames > 0)) unfinished_since_ = std::chrono::steady_clock::now();
}

std::chrono::milliseconds CServerSocket::UnfinishedFrameWait(std::chrono::steady_clock::time_point now,
                                                             std::chrono::milliseconds limit) const {
  if (accumulated() == 0 || accountSet.load() != 0 || HoldsFrames()) return std::chrono::milliseconds(-1);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - unfinished_since_);
  return waited >= limit ? std::chrono::milliseconds(0) : limit - waited;
}

void CServerSocket::BytesTaken() {
  if (thread_ != nullptr) thread_->NoteBytesTaken();
}

int CServerSocket::OutputShare() const { return plat::memory::ShareOf(accountSet.load()); }

std::chrono::milliseconds CServerSocket::SendStallLimit() const {
  const CNetSettings& settings = thread_->pool().settings();
  const std::chrono::milliseconds limit = accountSet.load() == 0 ? settings.maxUnreadAnswers : settings.maxReplyStall;
  // Over its part of its set's memory, a connection waits for its peer no longer than the part's limit.
  return thread_->OverPart() ? std::min(limit, settings.partStall) : limit;
}

void CServerSocket::Enqueue(const std::string& text) {
  if (accountSet.load() == 0 && text != "AnswerReturn") {
    // A stranger's frame is looked at here: its login is queued, "EDB" turns its flow
    // control off, and anything else is dropped and counted, so that no request of a
    // connection without a session is kept or reaches a lane.
    CMessageRecord message;
    message.FromWireText(text);
    if (message.msgtype != "AD" || (message.msgcode != "LN" && message.msgcode != "EDB")) {
      thread_->pool().NoteStrangerFrameDropped();
      return;
    }
    if (message.msgcode == "EDB") {
      thread_->SetFlowMode("N");
      return;
    }
  }
  thread_->EnqueueRequest(text);
}

void CServerSocket::HandleFrame() {
  const bool session = accountSet.load() != 0;
  switch (frameLetter()) {
    case 'X':
      UnscrambleBytes(frameData(), frameLength());
      Enqueue(FrameText());
      break;
    case 'E':
      DecryptFrame();
      Enqueue(FrameText());
      break;
    case 'S':
      Enqueue(FrameText());
      break;
    case 'B':
      if (session) {
        FileUploadBegin();
      } else {
        SendAnswer('C', false);
      }
      break;
    case 'K':
      if (session) {
        FileDownloadBegin();
      } else {
        SendAnswer('L', false);
      }
      break;
    case 'M':
      if (session) FileUploadWrite();
      break;
    case 'N':
      if (session) FileUploadEnd();
      break;
    case 'Q':
      if (session) FileDownloadSend();
      break;
    case 'T':
      if (session) FileDownloadEnd();
      break;
    default:
      break;
  }
}

void CServerSocket::CheckSocket() {
  if (GetStatus() == SocketStatus::Open) ReceiveFrames();
}

int CServerSocket::OnMessage(CMessageRecord& message) {
  CConnectionHandler* handler = thread_->pool().handler();
  if (message.msgtype != "AD") {
    if (handler != nullptr) handler->Dispatch(*this, message);
    return 1;
  }
  if (message.msgcode == "LN") {
    if (handler != nullptr) handler->Login(*this, message);
  } else if (message.msgcode == "EDB") {
    thread_->SetFlowMode("N");
  }
  return 1;
}

void CServerSocket::LoginAnswered() {
  if (thread_ != nullptr) thread_->LoginAnswered();
}

int CServerSocket::QueueReply(CMessageRecord& message) {
  thread_->QueueReply(message);
  return 1;
}

bool CServerSocket::IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string::npos;
}

std::string CServerSocket::FilePath(const std::string& name) const {
  return thread_->pool().settings().appDir + "/file/" + name;
}

int CServerSocket::SendAnswer(char letter, bool yes) {
  WriteFrameHeader(letter, 1, sendBuffer());
  sendBuffer()[kFrameHeaderSize] = yes ? 'Y' : 'N';
  return SendRaw(kFrameHeaderSize + 1);
}

namespace {

// Opens a regular file of the file folder, or creates one (`create`), never through a link
// and never a folder, a pipe or a device that happens to carry the name: the name is
// looked at first, and the file opened is looked at again, so that one planted between
// the two is refused as well. An upload is the client's alone on the host: mode 0600.
std::FILE* OpenPlainFile(const std::string& path, bool create) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // A name not yet taken reports itself with an error code too.
  const bool missing = status.type() == std::filesystem::file_type::not_found;
  if (!missing && (ec || status.type() != std::filesystem::file_type::regular)) return nullptr;
  if (missing && !create) return nullptr;
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_RDWR | O_CREAT : O_RDONLY);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (create && (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0))) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, create ? "w+b" : "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

int CServerSocket::OpenTransferFile(std::FILE*& file, bool must_exist, char answer) {
  const std::string name = FrameText();
  // A second begin closes the file the first one left open.
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (IsPlainFileName(name)) file = OpenPlainFile(FilePath(name), !must_exist);
  return SendAnswer(answer, file != nullptr);
}

int CServerSocket::FileUploadBegin() {
  upload_bytes_ = 0;
  upload_path_ = FilePath(FrameText());
  return OpenTransferFile(uploadFile, false, 'C');
}

int CServerSocket::FileUploadWrite() {
  if (uploadFile == nullptr) return 0;  // also the frames of an upload cut at its bound
  const std::size_t bound = thread_->pool().settings().maxUploadBytes;
  const auto length = static_cast<std::size_t>(frameLength());
  if (bound != 0 && upload_bytes_ + length > bound) {
    // The protocol answers no piece: the upload ends here, its partial file goes, and its
    // further pieces are dropped until the client begins another.
    std::fclose(uploadFile);
    uploadFile = nullptr;
    ::unlink(upload_path_.c_str());
    thread_->pool().Log("upload of " + upload_path_.substr(upload_path_.rfind('/') + 1) + " by " +
                        GetSessionUser() + " from " + PeerAddress() + " ended: it passed " +
                        std::to_string(bound >> 20) + " MiB (FileUploadLimit); its file was removed");
    return 0;
  }
  upload_bytes_ += length;
  std::fwrite(frameBuffer(), 1, length, uploadFile);
  return 1;
}

int CServerSocket::FileUploadEnd() {
  if (uploadFile == nullptr) return 0;
  std::fclose(uploadFile);
  uploadFile = nullptr;
  return 1;
}

int CServerSocket::FileDownloadBegin() { return OpenTransferFile(downloadFile, true, 'L'); }

int CServerSocket::FileDownloadSend() {
  constexpr int kPiece = 999;
  if (downloadFile != nullptr) {
    long here = std::ftell(downloadFile);
    std::fseek(downloadFile, 0, SEEK_END);
    const long total = std::ftell(downloadFile);
    std::fseek(downloadFile, here, SEEK_SET);
    long sent = 0;
    while (sent < total) {
      size_t n = std::fread(sendBuffer() + kFrameHeaderSize, 1, kPiece, downloadFile);
      if (n == 0) break;
      WriteFrameHeader('M', static_cast<int>(n), sendBuffer());
      // A connection that is gone takes no more pieces.
      if (!SendRaw(kFrameHeaderSize + static_cast<int>(n))) return 0;
      sent += static_cast<long>(n);
    }
  }
  std::memcpy(sendBuffer(), "++P00001A", 9);
  return SendRaw(9);
}

int CServerSocket::FileDownloadEnd() {
  if (downloadFile == nullptr) return 0;
  std::fclose(downloadFile);
  downloadFile = nullptr;
  return 1;
}
