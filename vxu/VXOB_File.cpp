/*
 * Keeps a table from names to embedded byte blocks and writes a block, unscrambled, to a private
 * temporary file when asked. Each object adds itself to the table when constructed and leaves it
 * when destroyed; get_file_with_filename looks names up under the table's lock. write_to_tmpfile
 * holds the object's own lock, XORs the bytes in place the first time, and remembers the path once
 * a write succeeds. VXOB_cleanUpTempfiles deletes the files, then holds the table's lock while
 * each object forgets its path.
 */
#include "vxu/VXOB_File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/Paths.h"
#include "vxu/VXLog.h"

using platform::Paths;

namespace {

// Shared by every object; the mutex guards files, and each entry points at an object the table
// does not own.
struct Registry {
  std::mutex mutex;
  std::map<std::string, VXOB_File*> files;
};

// Built on first use, whichever static object registers first; never
// destroyed, so objects destroyed at exit can still leave it.
Registry& registry() {
  static Registry* table = new Registry;
  return *table;
}

}  // namespace

// A null name becomes "", null data forces size 0 and a null key forces length 0, so the size and
// key length never claim bytes behind a null pointer. A name already present is overwritten.
VXOB_File::VXOB_File(const char* name, unsigned char* data, unsigned long size,
                     const unsigned char* key, unsigned long keyLength)
    : name_(name ? name : ""),
      data_(data),
      size_(data ? size : 0),
      key_(key),
      keyLength_(key ? keyLength : 0) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.files[name_] = this;
}

VXOB_File::~VXOB_File() {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.files.find(name_);
    // Erases only while the entry is still this object; when a later object took the name, its
    // entry stays.
    if (it != r.files.end() && it->second == this) r.files.erase(it);
  }
  if (fd_ != -1) ::close(fd_);
}

VXOB_File* VXOB_File::get_file_with_filename(const char* name) {
  if (!name) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.files.find(name);
  return it == r.files.end() ? nullptr : it->second;
}

void VXOB_File::xor_crypt(unsigned char* data, unsigned long length, const unsigned char* key,
                          unsigned long keyLength) {
  if (!data || !key || keyLength == 0) return;
  // The key repeats: with keyLength 3, byte 4 uses key[1]. Applying it twice restores the input,
  // which is why unscrambled_ guards the call below.
  for (unsigned long i = 0; i < length; ++i) data[i] ^= key[i % keyLength];
}

std::string VXOB_tmpDirectory() { return Paths::join(Paths::documents(), "tmp"); }

std::string VXOB_File::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool VXOB_File::unscrambled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unscrambled_;
}

void VXOB_File::forgetPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  path_.clear();
}

std::string VXOB_File::write_to_tmpfile(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error) error->clear();
  if (!path_.empty()) return path_;
  // Keeps only the first reason, so a tmp-dir failure is not replaced by the file failure it then
  // causes.
  auto failed = [error](const std::string& reason) {
    if (error && error->empty()) *error = reason;
  };

  std::string dir = VXOB_tmpDirectory();
  if (!Paths::exists(dir)) {
    VXLog::sharedVXLog().log("tmp dir not found, creating");
    std::string reason;
    if (Paths::mkdirs(dir, &reason)) {
      ::chmod(dir.c_str(), 0700);
    } else {
      VXLog::sharedVXLog().log("failed to create tmp dir");
      failed(reason);
    }
  }
  std::string path = Paths::join(dir, "temp.XXXXXX");
  // mkstemp replaces the XXXXXX in the string's own buffer with a unique suffix and creates the
  // file with owner-only permissions.
  fd_ = ::mkstemp(path.data());
  if (fd_ < 0) {
    failed(std::strerror(errno));
    VXLog::sharedVXLog().log("failed to create tmp file");
  }

  // Runs even when no file could be created; the flag keeps a second XOR from scrambling the bytes
  // again.
  if (!unscrambled_) {
    xor_crypt(data_, size_, key_, keyLength_);
    unscrambled_ = true;
  }
  if (fd_ < 0) return path;
  bool written =
      Paths::writeAll(fd_, std::string_view(reinterpret_cast<const char*>(data_), size_));
  // Taken before close, which can change errno.
  int reason = errno;
  // A full disk may only show when the blocks are flushed at the close.
  if (::close(fd_) != 0 && written) {
    written = false;
    reason = errno;
  }
  fd_ = -1;
  if (!written) {
    // Nothing truncated is left for the engine to read.
    ::unlink(path.c_str());
    failed(std::strerror(reason));
    VXLog::sharedVXLog().log("failed to write tmp file '%s' (%s)", path.c_str(),
                             std::strerror(reason));
    return path;
  }
  path_ = path;
  return path_;
}

void VXOB_cleanUpTempfiles() {
  VXLog& log = VXLog::sharedVXLog();
  log.log("purging tmp files");
  auto purge = [&log](const std::string& path) {
    std::string error;
    if (!Paths::remove(path, &error)) {
      log.log("error: unable to purge tmp file '%s' (%s)", path.c_str(), error.c_str());
    }
  };
  std::string dir = VXOB_tmpDirectory();
  for (const std::string& entry : Paths::listDir(dir)) purge(Paths::join(dir, entry));
  std::string documents = Paths::documents();
  for (const std::string& entry : Paths::listDir(documents)) {
    if (entry.rfind("temp.", 0) == 0) purge(Paths::join(documents, entry));
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Each object's lock is taken inside the table's lock, one object at a time.
  for (auto& [name, file] : r.files) file->forgetPath();
}
