#include "net/server_socket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

bool CServerSocket::HoldsFrames() const { return streaming_.load() || (thread_ != nullptr && thread_->WaitsForLogin()); }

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
  // A stranger's writes wait no longer than its login limit, however it reads: its wait is
  // looked at again at least ten times a second while a write waits.
  if (accountSet.load() == 0 && thread_->LoginWait(std::chrono::steady_clock::now()).count() == 0) {
    return std::chrono::milliseconds(0);
  }
  const std::chrono::milliseconds limit = accountSet.load() == 0 ? settings.maxUnreadAnswers : settings.maxReplyStall;
  // Over its part of its set's memory, a connection waits for its peer no longer than the part's limit.
  return thread_->OutboxOverPart() ? std::min(limit, settings.partStall) : limit;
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
  // What a stranger may not send is dropped here: a file transfer's other steps, and
  // frames of no kind.
  if (!session && std::strchr("XESBK", frameLetter()) == nullptr) thread_->pool().NoteStrangerFrameDropped();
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

// Opens a regular file of the file folder to read, never through a link and never a
// folder, a pipe or a device that happens to carry the name: the name is looked at first,
// and the file opened is looked at again, so that one planted between the two is refused
// as well.
std::FILE* OpenPlainFile(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() != std::filesystem::file_type::regular) return nullptr;
  const int fd = ::open(path.c_str(), O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

// A name of the folder that no client can name (IsPlainFileName refuses ":"), for an
// upload's own file while it is written or just before it takes its name.
std::string OwnName(const std::string& folder, const std::string& name, uint64_t serial) {
  static std::atomic<uint64_t> next{0};
  return folder + "/" + name + ":upload:" + std::to_string(serial) + ":" + std::to_string(++next);
}

}  // namespace

CServerSocket::~CServerSocket() { DiscardUpload(); }

int CServerSocket::OpenDownloadFile(std::FILE*& file, char answer) {
  const std::string name = FrameText();
  // A second begin closes the file the first one left open.
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (IsPlainFileName(name)) file = OpenPlainFile(FilePath(name));
  return SendAnswer(answer, file != nullptr);
}

// An upload writes a file of its own, without a name in the folder where the system
// allows it (else under a name no client can give), readable by the server's user alone;
// its end puts it under its name, in one step, in place of the file that had it. Until
// then nobody else sees or changes it, and a cut takes nothing but it.
int CServerSocket::FileUploadBegin() {
  // A second begin ends the upload that the first one left open, as its end would.
  if (uploadFile != nullptr) PlaceUpload();
  const std::string name = FrameText();
  if (!IsPlainFileName(name)) return SendAnswer('C', false);
  const std::string folder = thread_->pool().settings().appDir + "/file";
  // A name that a folder, a link, a pipe or a device has is refused, as before any write.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(FilePath(name), ec);
  if (status.type() != std::filesystem::file_type::not_found &&
      (ec || status.type() != std::filesystem::file_type::regular)) {
    return SendAnswer('C', false);
  }
  std::string own;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    own = OwnName(folder, name, serial);
    fd = ::open(own.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0) return SendAnswer('C', false);
  std::FILE* file = fchmod(fd, 0600) == 0 ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    ::close(fd);
    if (!own.empty()) ::unlink(own.c_str());
    return SendAnswer('C', false);
  }
  uploadFile = file;
  upload_folder_ = thread_->pool().uploadFolder();
  upload_name_ = name;
  upload_own_ = own;
  upload_bytes_ = 0;
  return SendAnswer('C', true);
}

void CServerSocket::DiscardUpload() {
  if (uploadFile == nullptr) return;
  std::fclose(uploadFile);
  uploadFile = nullptr;
  if (!upload_own_.empty()) ::unlink(upload_own_.c_str());
  upload_own_.clear();
  if (upload_folder_) upload_folder_->Cut(upload_bytes_);
  upload_bytes_ = 0;
}

bool CServerSocket::PlaceUpload() {
  if (uploadFile == nullptr) return false;
  const std::string folder = thread_->pool().settings().appDir + "/file";
  bool placed = std::fflush(uploadFile) == 0;
  std::string own = upload_own_;
  if (placed && own.empty()) {
    // The file has no name yet: it takes one of its own first, then the client's in one step.
    own = OwnName(folder, upload_name_, serial);
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fileno(uploadFile));
    placed = ::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, own.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
             ::linkat(fileno(uploadFile), "", AT_FDCWD, own.c_str(), AT_EMPTY_PATH) == 0;
    if (!placed) own.clear();
  }
  const std::string path = FilePath(upload_name_);
  // The size of the file it displaces is read and the name taken under the folder's lock, so
  // that another upload of the name ending meanwhile cannot count that file's place too.
  const auto rename = [&](std::size_t& replaced) {
    if (!placed) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) replaced = static_cast<std::size_t>(st.st_size);
    return ::rename(own.c_str(), path.c_str()) == 0;
  };
  std::size_t replaced = 0;
  placed = upload_folder_ ? upload_folder_->Place(upload_bytes_, rename) : rename(replaced);
  const int error = errno;
  std::fclose(uploadFile);
  uploadFile = nullptr;
  upload_own_.clear();
  upload_bytes_ = 0;
  if (!placed) {
    thread_->pool().Log("upload of " + upload_name_ + " by " + GetSessionUser() + " from " + PeerAddress() +
                        " could not be stored: " + std::strerror(error));
    if (!own.empty()) ::unlink(own.c_str());
  }
  return placed;
}

int CServerSocket::FileUploadWrite() {
  if (uploadFile == nullptr) return 0;  // also the frames of an upload cut at its bound
  const CNetSettings& settings = thread_->pool().settings();
  const std::size_t bound = settings.maxUploadBytes;
  const auto length = static_cast<std::size_t>(frameLength());
  const bool over = bound != 0 && upload_bytes_ + length > bound;
  if (over || !upload_folder_->Take(length)) {
    // The protocol answers no piece: the upload ends here, its partial file goes, and its
    // further pieces are dropped until the client begins another.
    DiscardUpload();
    const std::string why = over ? "it passed " + std::to_string(bound >> 20) + " MiB (FileUploadLimit)"
                                 : "the file folder would pass " + std::to_string(settings.maxFolderBytes >> 20) +
                                       " MiB (FileFolderLimit)";
    thread_->pool().Log("upload of " + upload_name_ + " by " + GetSessionUser() + " from " + PeerAddress() +
                        " ended: " + why + "; its file was removed");
    return 0;
  }
  upload_bytes_ += length;
  std::fwrite(frameBuffer(), 1, length, uploadFile);
  return 1;
}

int CServerSocket::FileUploadEnd() { return PlaceUpload() ? 1 : 0; }

int CServerSocket::FileDownloadBegin() { return OpenDownloadFile(downloadFile, 'L'); }

int CServerSocket::FileDownloadSend() {
  // The file is written by the worker as its socket takes it, piece by piece beside its
  // reads; the frames that follow wait until its end frame is out.
  download_left_ = 0;
  if (downloadFile != nullptr) {
    const long here = std::ftell(downloadFile);
    std::fseek(downloadFile, 0, SEEK_END);
    const long total = std::ftell(downloadFile);
    std::fseek(downloadFile, here, SEEK_SET);
    download_left_ = std::max(0L, total - here);
  }
  streaming_ = true;
  thread_->PostCommand(WorkerCommand::Wake);
  return 1;
}

void CServerSocket::StreamDownload(std::size_t room) {
  constexpr int kPiece = 999;
  char piece[kFrameHeaderSize + kPiece];
  while (streaming_.load() && Unwritten() < room) {
    std::size_t n = 0;
    if (download_left_ > 0 && downloadFile != nullptr) {
      n = std::fread(piece + kFrameHeaderSize, 1, static_cast<std::size_t>(std::min<long>(kPiece, download_left_)),
                     downloadFile);
    }
    if (n == 0) {
      AppendBytes("++P00001A", 9);
      streaming_ = false;
      break;
    }
    download_left_ -= static_cast<long>(n);
    WriteFrameHeader('M', static_cast<int>(n), piece);
    AppendBytes(piece, kFrameHeaderSize + n);
  }
}

int CServerSocket::FileDownloadEnd() {
  if (downloadFile == nullptr) return 0;
  std::fclose(downloadFile);
  downloadFile = nullptr;
  return 1;
}
