// The users file reader: any text gives a load result, never a crash, and every entry it
// accepts is one a login can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "identity/credential_store.h"

using ostrel::identity::StoreStatus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto load = ostrel::identity::ParseCredentialStore(text);
  if (load.status == StoreStatus::kInvalid && load.error.empty()) std::abort();  // a refusal always says why
  if (load.status == StoreStatus::kMissing) std::abort();                        // only a file can be missing
  for (const auto& [name, entry] : load.users) {
    if (!entry.error.empty()) continue;
    const bool usable = !entry.user_id.empty() && entry.salt.size() >= 8 && entry.hash.size() == 32 &&
                        entry.iterations >= ostrel::identity::kMinIterations &&
                        entry.iterations <= ostrel::identity::kMaxIterations;
    if (!usable) std::abort();
  }
  return 0;
}
