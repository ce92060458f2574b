/*
 * Copies one object of a portable device, or its thumbnail, into a per-user folder under the
 * system's temporary directory and returns the path, or an empty string on failure. Transfer opens
 * the device, gets the data stream and a file name, and hands both to WriteTempFile. That function
 * fills a file under a random name through StreamCopy and renames it once complete, so the final
 * name never shows a half-written copy. Work inside the folder goes through its open descriptor,
 * so it stays in the folder that was checked. The cached folder path is shared between threads
 * under a mutex.
 */
#include "devices/mtp_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "devices/mtp_file_listing.h"
#include "devices/mtp_text.h"
#include "devices/portable_device_access.h"
#include "pexa/win/wide_text.h"
#include "util/console.h"
#include "util/utils.h"

namespace mardel {

namespace win = pexa::win;
namespace fs = std::filesystem;

namespace {

// A default file name must fit 260 wide characters with its terminating zero.
constexpr std::size_t kMaxPath = 260;
// A device that names no block size is read in blocks of this size.
constexpr std::uint32_t kFallbackBlockSize = 256 * 1024;
constexpr int kUniqueNameTries = 100;

std::string Utf8(std::u16string_view text) {
  return win::ToUtf8Lenient(text);
}

// An errno that maps to S_OK would make a failed call look like a success, so E_FAIL takes its
// place.
win::HRESULT HresultFromErrno(int errnum) {
  const win::HRESULT hr = win::HresultFromWin32(win::WinErrorFromErrno(errnum));
  return hr == win::S_OK ? win::E_FAIL : hr;
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  // The source is left with -1, so only one of the two objects closes the descriptor.
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  // Swaps instead of closing: the old descriptor goes to `other` and is closed when that object is
  // destroyed, at the end of the statement for a temporary.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

class FileDestination final : public CopyDestination {
 public:
  // Borrows the descriptor and does not close it, so the owning Fd has to stay open while this
  // object is in use.
  explicit FileDestination(int fd) : m_fd(fd) {}

  win::HRESULT Write(const char* data, std::uint32_t size, std::uint32_t& written) override {
    written = 0;
    // write may take fewer bytes than asked. If 600 of 1000 go through, the next round starts at
    // offset 600 with 400 left. A size of 0 skips the loop and succeeds.
    while (written < size) {
      const ssize_t n = ::write(m_fd, data + written, size - written);
      if (n < 0) {
        // A signal interrupted the call before anything was written, so the same part is tried
        // again.
        if (errno == EINTR) continue;
        return HresultFromErrno(errno);
      }
      written += static_cast<std::uint32_t>(n);
    }
    return win::S_OK;
  }

 private:
  int m_fd;
};

// The private folder, opened, once it has proven to be a folder of this user
// that nobody else may enter; E_ACCESSDENIED for anything else.
win::HRESULT OpenPrivateFolder(const fs::path& folder, Fd& fd) {
  // An existing folder is no error, since later transfers use the same one, but it has to pass the
  // checks below like a new one.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    return HresultFromErrno(errno);
  }
  struct stat named {};
  // lstat does not follow a symbolic link, so a link under this name fails the S_ISDIR test even
  // if it leads to a proper folder.
  if (::lstat(folder.c_str(), &named) != 0) return HresultFromErrno(errno);
  // The mask includes the setuid, setgid and sticky bits, so the mode has to be exactly 0700; 0755
  // and 01700 are both refused.
  if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() || (named.st_mode & 07777) != 0700) {
    return win::E_ACCESSDENIED;
  }
  Fd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) return HresultFromErrno(errno);
  struct stat held {};
  if (::fstat(opened.get(), &held) != 0) return HresultFromErrno(errno);
  // The name could have been given to another folder between lstat and open. Equal device and
  // inode numbers show that the opened folder is the one that was checked.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return win::E_ACCESSDENIED;
  // The caller's Fd is set only here, so it stays untouched on every failure.
  fd = std::move(opened);
  return win::S_OK;
}

// Creates a new file of mode 0600 under a unique name in the folder.
win::HRESULT CreateUniqueFile(int folder, std::string& name, Fd& fd) {
  // One generator per thread, seeded on first use, so concurrent transfers need no lock for it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int i = 0; i < kUniqueNameTries; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, ".mardel-%016llx.part",
                  static_cast<unsigned long long>(random()));
    // O_EXCL makes the call fail when the name exists, so an existing file is never opened or cut
    // short.
    Fd created(::openat(folder, text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (created.valid()) {
      name = text;
      fd = std::move(created);
      return win::S_OK;
    }
    // Only a name that is taken is worth another try; other errors would come back with a new name
    // as well.
    if (errno != EEXIST) return HresultFromErrno(errno);
  }
  return HresultFromErrno(EEXIST);
}

// WPD_OBJECT_ORIGINAL_FILE_NAME, or another string property, of the object.
win::HRESULT ReadStringProperty(win::PortableDeviceProperties& properties,
                                std::u16string_view objectId, const win::PropertyKey& key,
                                std::u16string& value) {
  // A property the device does not give can fail in GetValues or in GetStringValue; either code is
  // returned, and `value` is to be used only on success.
  const win::PropertyKey keys[] = {key};
  win::PortableDeviceValues values;
  if (win::HRESULT hr = properties.GetValues(objectId, keys, values); win::Failed(hr)) return hr;
  return values.GetStringValue(key, value);
}

// The object's own file name when the device gives a usable one, else
// "<object id>.data"; nothing when the default name is too long.
std::optional<std::u16string> ObjectFileName(win::PortableDeviceProperties& properties,
                                             std::u16string_view objectId) {
  std::u16string original;
  const win::HRESULT hr =
      ReadStringProperty(properties, objectId, win::WPD_OBJECT_ORIGINAL_FILE_NAME, original);
  // Only a failed read gets this console line. A name that was read but is unusable, such as ".."
  // or "photos/", goes straight on to the default.
  if (win::Failed(hr)) {
    WriteOut(std::string(text::kReadFileNameFailed) + Utf8(objectId) +
             std::string(text::kReadFileNameFailedHr) + HresultText(hr));
  } else if (std::u16string name = SingleComponent(original); !IsUnusableComponent(name)) {
    return name;
  }
  // The id is reduced to one component too, since it also comes from the device. The suffix keeps
  // the result from being empty, "." or "..".
  std::u16string name = SingleComponent(objectId) + std::u16string(text::kDefaultNameSuffix);
  // The 1 stands for the terminating zero: a component of 254 characters gives 259 with ".data"
  // and just fits, one of 255 is refused.
  if (name.size() + 1 > kMaxPath) return std::nullopt;
  WriteOut(std::string(text::kDefaultFileName) + Utf8(name) +
           std::string(text::kDefaultFileNameEnd));
  return name;
}

void ReportCreateFailure(const std::string& path, std::u16string_view objectId, win::HRESULT hr) {
  WriteOut(std::string(text::kCreateFileFailed) + path +
           std::string(text::kCreateFileFailedObject) + Utf8(objectId) +
           std::string(text::kCreateFileFailedHr) + HresultText(hr));
}

// Writes the stream into a new file of the private folder and renames it onto
// `fileName`; the path, or "" with the temporary file removed.
std::string WriteTempFile(win::PortableDeviceStream& stream, std::uint32_t blockSize,
                          const std::string& fileName, std::u16string_view objectId) {
  const auto folder = PrivateTempFolder();
  // Without a folder the bare file name is used, but only for the console line, because `hr` is
  // then a failure and nothing is created.
  const std::string path = folder ? (*folder / fileName).string() : fileName;
  Fd dir;
  win::HRESULT hr = folder ? OpenPrivateFolder(*folder, dir) : win::E_ACCESSDENIED;
  std::string tempName;
  Fd file;
  if (win::Succeeded(hr)) hr = CreateUniqueFile(dir.get(), tempName, file);
  if (win::Failed(hr)) {
    ReportCreateFailure(path, objectId, hr);
    return {};
  }
  FileDestination destination(file.get());
  std::uint64_t copied = 0;
  hr = StreamCopy(destination, stream, blockSize, copied);
  if (win::Failed(hr)) {
    WriteOut(std::string(text::kTransferFailed) + HresultText(hr));
    ::unlinkat(dir.get(), tempName.c_str(), 0);
    return {};
  }
  // Closes the file before the rename: the assignment swaps the descriptor into the temporary,
  // which closes it at the end of the statement.
  file = Fd();
  // Source and target lie in the same folder, so the rename replaces an older file of that name in
  // one step and never has to copy between file systems.
  if (::renameat(dir.get(), tempName.c_str(), dir.get(), fileName.c_str()) != 0) {
    ReportCreateFailure(path, objectId, HresultFromErrno(errno));
    ::unlinkat(dir.get(), tempName.c_str(), 0);
    return {};
  }
  WriteOut(std::string(text::kTransferred) + Utf8(objectId) + std::string(text::kTransferredTo) +
           path + std::string(text::kTransferredEnd));
  return path;
}

// True, after the step's line with the HRESULT, when the step failed.
bool StepFailed(win::HRESULT hr, std::string_view line) {
  // Success codes other than S_OK pass as well, so a step that answers S_FALSE does not stop the
  // transfer.
  if (win::Succeeded(hr)) return false;
  WriteOut(std::string(line) + HresultText(hr));
  return true;
}

// Each object comes from the one before it and is held in a local. Locals are destroyed in reverse
// order, so the stream goes before the resources, the content and the device.
std::string Transfer(const MtpObjectRef& object, MtpTransferMode mode) {
  auto device = OpenPortableDevice(object.deviceId);
  if (!device) return {};
  std::unique_ptr<win::PortableDeviceContent> content;
  if (StepFailed(device->Content(content), text::kContentFailed)) return {};
  std::unique_ptr<win::PortableDeviceResources> resources;
  if (StepFailed(content->Transfer(resources), text::kResourcesFailed)) return {};
  const win::PropertyKey& resource =
      mode == MtpTransferMode::kThumbnail ? win::WPD_RESOURCE_THUMBNAIL : win::WPD_RESOURCE_DEFAULT;
  std::uint32_t blockSize = 0;
  std::unique_ptr<win::PortableDeviceStream> stream;
  if (StepFailed(resources->GetStream(object.objectId, resource, win::STGM_READ, blockSize, stream),
                 text::kObjectStreamFailed)) {
    return {};
  }
  std::unique_ptr<win::PortableDeviceProperties> properties;
  if (StepFailed(content->Properties(properties), text::kPropertiesFailed)) return {};
  const auto name = ObjectFileName(*properties, object.objectId);
  if (!name) return {};
  // The prefix is added after the name has been reduced to one component, so it cannot bring in a
  // separator.
  const std::u16string fileName =
      mode == MtpTransferMode::kThumbnail ? std::u16string(text::kThumbnailPrefix) + *name : *name;
  // A block size of 0 would leave StreamCopy without room to read into, so 262,144 bytes are used
  // instead.
  return WriteTempFile(*stream, blockSize == 0 ? kFallbackBlockSize : blockSize, Utf8(fileName),
                       object.objectId);
}

}  // namespace

// Works out the path only; OpenPrivateFolder creates and checks the folder. With "/tmp" and user
// id 1000 the result is "/tmp/mardel-1000".
std::optional<fs::path> PrivateTempFolder() {
  static std::mutex mutex;
  static fs::path cached;
  std::lock_guard lock(mutex);
  if (cached.empty()) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    // A failure is not cached, so the next call asks the system again.
    if (ec) return std::nullopt;
    cached = temp / (std::string(text::kPrivateFolderPrefix) + std::to_string(::geteuid()));
  }
  return cached;
}

// Returns the first failing code; `copied` then counts only the blocks written before it. On
// success it is the total.
win::HRESULT StreamCopy(CopyDestination& destination, win::PortableDeviceStream& source,
                        std::uint32_t blockSize, std::uint64_t& copied) {
  copied = 0;
  // The non-throwing form gives null when memory is short, so a large block size from the device
  // ends in an HRESULT and a console line, not an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
  if (!buffer) {
    WriteOut(std::string(text::kAllocateFailed) + std::to_string(blockSize) +
             std::string(text::kAllocateFailedEnd));
    return win::E_OUTOFMEMORY;
  }
  // Only a read of 0 bytes ends the copy; a short read does not. With full blocks of 262,144, an
  // object of 600,000 bytes takes reads of 262,144, 262,144, 75,712 and 0.
  for (;;) {
    std::uint32_t read = 0;
    if (win::HRESULT hr = source.Read(buffer.get(), blockSize, read); win::Failed(hr)) {
      WriteOut(std::string(text::kReadFailed) + std::to_string(blockSize) +
               std::string(text::kReadFailedHr) + HresultText(hr));
      return hr;
    }
    std::uint32_t written = 0;
    if (win::HRESULT hr = destination.Write(buffer.get(), read, written); win::Failed(hr)) {
      WriteOut(std::string(text::kWriteFailed) + std::to_string(read) +
               std::string(text::kWriteFailedHr) + HresultText(hr));
      return hr;
    }
    copied += written;
    // Tested after the write, so the destination also receives a last call with size 0, which adds
    // nothing to the total and gets no console line.
    if (read == 0) return win::S_OK;
    WriteOut(std::string(text::kCopyRead) + std::to_string(read) + std::string(text::kCopyWrote) +
             std::to_string(written) + std::string(text::kCopyWroteEnd));
  }
}

// Exceptions derived from std::exception, such as a failed allocation while joining texts, end in
// the same empty string as a failed step. The exception's text goes to the error output.
std::string TransferObjectToTempFile(const MtpObjectRef& object, MtpTransferMode mode) {
  try {
    return Transfer(object, mode);
  } catch (const std::exception& e) {
    WriteErr(e.what());
    return {};
  }
}

}  // namespace mardel
