/*
 * Collects the service factories that static ServiceRegistration objects add while the program
 * loads, and hands them out sorted by their order value. Factories with equal order values keep
 * the order in which they were registered.
 */
#include <algorithm>
#include <utility>

#include "ostrel/service.h"

namespace ostrel {
namespace {

struct Entry {
  int order;
  ServiceFactory factory;
};

std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;  // filled by static registrations at load time
  return entries;
}

}  // namespace

ServiceRegistration::ServiceRegistration(int order, ServiceFactory factory) {
  Registry().push_back(Entry{order, std::move(factory)});
}

std::vector<ServiceFactory> RegisteredServices() {
  // Works on a copy of the registry, so each call returns every registered factory again.
  std::vector<Entry> entries = Registry();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<ServiceFactory> out;
  for (auto& e : entries) out.push_back(std::move(e.factory));
  return out;
}

}  // namespace ostrel
