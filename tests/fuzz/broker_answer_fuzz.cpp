// The file server's broker answer: any body gives a (possibly empty) broker entry, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/zv_http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const char* broker : {"simnow", "ZV", ""}) {
    const BrokerConf conf = ZvHttpClient::ParseBrokerAnswer(body, broker);
    (void)conf;
  }
  return 0;
}
