// Binding a trading account to the logged-in user in the local credential store, the way
// tools/zvuser bind does: under the store's lock, written to a 0600 file that replaces the store.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/rapid_serialize.h"
#include "ostrel/halvex_id.h"

namespace ostrel {
namespace {

// Holds an exclusive flock on the given file, created with mode 0600 if absent, for the object's
// lifetime. The constructor blocks until the lock is granted, and ok() is false when the open or
// the lock fails.
class LockFile {
 public:
  explicit LockFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockFile() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Loops until every byte is written, retrying after EINTR. An error or a zero-byte write gives
// false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Requires a logged-in client that has not been stopped. The store is read, changed and replaced
// while the lock on the .lock file beside it is held, so writers that take the same lock do not
// lose each other's changes. An account that is already bound returns true without writing.
bool HalvexId::BindAccount(const std::string& account_id, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (account_id.empty()) return fail("the account must not be empty");
  std::string user;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return fail("the identity client was stopped");
    if (user_id_.empty()) return fail("no user is logged in");
    user = user_name_;
  }
  const std::string path = std::filesystem::absolute(store_path_).string();
  LockFile lock(path + ".lock");
  if (!lock.ok()) return fail("cannot lock the user store " + path);

  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the user store " + path);
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  rapidjson::Document doc;
  if (!rapid_serialize::ParseBounded(&doc, text) || !doc.IsObject() || !doc.HasMember("users") || !doc["users"].IsObject()) {
    return fail("the user store " + path + " is not valid");
  }
  rapidjson::Value& users = doc["users"];
  auto it = users.FindMember(rapidjson::Value(user.c_str(), static_cast<rapidjson::SizeType>(user.size())));
  if (it == users.MemberEnd() || !it->value.IsObject()) return fail("no user \"" + user + "\" in " + path);
  rapidjson::Value& entry = it->value;
  auto& alloc = doc.GetAllocator();
  // A missing accounts member, or one that is not an array, is replaced by an empty array before
  // the push.
  if (!entry.HasMember("accounts") || !entry["accounts"].IsArray()) {
    entry.RemoveMember("accounts");
    entry.AddMember("accounts", rapidjson::Value(rapidjson::kArrayType), alloc);
  }
  rapidjson::Value& accounts = entry["accounts"];
  for (const auto& a : accounts.GetArray()) {
    if (a.IsString() && account_id == std::string(a.GetString(), a.GetStringLength())) return true;
  }
  accounts.PushBack(rapidjson::Value(account_id.c_str(), static_cast<rapidjson::SizeType>(account_id.size()), alloc),
                    alloc);

  rapidjson::StringBuffer out;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
  writer.SetIndent(' ', 2);
  doc.Accept(writer);
  std::random_device rd;
  // O_EXCL makes the open fail on an existing file of the same name rather than write into it.
  const std::string tmp = path + "." + std::to_string(rd()) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write beside the user store " + path + ": " + std::strerror(errno));
  // fchmod sets exactly 0600 whatever the umask did to the open mode, and fsync puts the bytes on
  // disk before rename replaces the store.
  const bool written = WriteAll(fd, std::string(out.GetString(), out.GetSize()) + "\n") && ::fchmod(fd, 0600) == 0 &&
                       ::fsync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is removed and the store is left unchanged.
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail("cannot write the user store " + path);
  }
  return true;
}

}  // namespace ostrel
