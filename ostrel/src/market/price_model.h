#pragma once

// The price model: for every symbol a seeded path that is a pure function of (seed, symbol,
// time), with related symbols moving together. A family shares one path (family_path.h), a
// day's walk from the open to the close of the family's stationary daily walk; each member
// prices it its own way and trades on ticks of its own (symbol_path.h); the months of a product
// sit on the product's curve (term_structure.h); options trade at their value on their
// underlying's price (option_value.h). Every draw comes from the model's random streams
// (random_streams.h).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "market/catalogue.h"
#include "market/family_path.h"
#include "market/random_streams.h"
#include "market/symbol_path.h"
#include "market/term_structure.h"

namespace ostrel {
namespace market {

constexpr uint64_t kDefaultSeed = 0x5EED2024ULL;

class PriceModel {
 public:
  explicit PriceModel(uint64_t seed = kDefaultSeed);

  uint64_t seed() const { return seed_; }
  const Catalogue& catalogue() const { return catalogue_; }
  // The path of a symbol known to the catalogue at `ref_ns`; null when unknown.
  SymbolPath* Path(const std::string& symbol, int64_t ref_ns);
  SymbolPath* Path(const EntryPtr& entry);
  // The shared path of the family an entry belongs to.
  FamilyPath* Family(const PathParams& path);

  // A family's daily walk (log deviation from its base price) at the close of day k, at any k
  // directly, and its open (the close before with the night's gap).
  double LogClose(uint64_t factor_key, double daily_vol, int64_t k);
  double LogOpen(uint64_t factor_key, double daily_vol, int64_t k);
  // The slow log offset from its family's level on day k of an entry priced on its own level
  // (an ETF's tracking difference).
  double Offset(const CatalogueEntry& e, int64_t k);
  // The curve of the product a month belongs to; null for anything else.
  TermStructure* Curve(const CatalogueEntry& month);
  // A month's calendar spread in ticks from its product's level at the close of day k (0 for
  // anything else).
  int64_t SpreadTicks(const CatalogueEntry& e, int64_t k);
  // Its moves through day k from `from` (its SpreadTicks of day k - 1) to `to` (of day k):
  // (minute, ticks) in order of minutes.
  void SpreadMoves(const CatalogueEntry& e, int64_t k, int64_t from, int64_t to,
                   std::vector<std::pair<int32_t, int32_t>>& out);
  // A product index's open-interest-weighted spread on day k: at its open (`open`) or its close.
  double IndexSpread(const CatalogueEntry& index, int64_t k, bool open);
  // The anchor close of an entry on day k, in its ticks (the previous close of day k + 1).
  int64_t CloseTicks(const CatalogueEntry& e, int64_t k);
  // Previous settlement of a future, fund, stock or index on day k: the pre_close of its day
  // bar (Anchors(k)), without building the day.
  double PreSettlement(const CatalogueEntry& e, int64_t k);
  // Open interest of a futures contract at the close of day k.
  double FutureOpenInterest(const CatalogueEntry& e, int64_t k);
  // A slowly wandering factor of an open-interest figure (knots every ten days).
  double OiNoise(const CatalogueEntry& e, int64_t k) const;

  uint64_t Rand(uint64_t key, uint64_t stream, uint64_t index) const;

 private:
  uint64_t seed_;
  Catalogue catalogue_;
  struct FactorCache {
    struct Slot {
      int64_t day = -1;
      double value = 0;
    };
    std::array<Slot, 8> slots;
  };
  double Walk(uint64_t key, int64_t k) const;
  // A walk less itself a window earlier, in unit steps: stationary, each day's change of
  // spread sqrt(2).
  double Stationary(uint64_t key, int64_t k);

  std::unordered_map<uint64_t, FactorCache> factors_;
  std::unordered_map<uint64_t, std::unique_ptr<FamilyPath>> families_;
  std::unordered_map<uint64_t, std::unique_ptr<TermStructure>> curves_;
  std::map<std::string, std::unique_ptr<SymbolPath>> paths_;
  // The path asked for last by symbol (paths are never dropped).
  std::string last_symbol_;
  SymbolPath* last_path_ = nullptr;
};

}  // namespace market
}  // namespace ostrel
