#include "session_rules.hpp"

#include <algorithm>

namespace odds {

namespace {

constexpr double kAmountLimit = 0x1p36;
constexpr double kQuotientLimit = 0x1p50;

bool amount_ok(double x) noexcept { return std::isfinite(x) && std::fabs(x) <= kAmountLimit; }

// The interpreter's arithmetic on a setting's amounts: ints and floats of at
// most 2**36 in magnitude, whose every int result is exact as a double.
struct DoubleArithmetic {
    static double add(double a, double b) noexcept { return a + b; }
    static double sub(double a, double b) noexcept { return a - b; }
    static double mul(double a, double b) noexcept { return a * b; }
    static double div(double a, double b) noexcept { return a / b; }
    static double of_int(std::int64_t n) noexcept { return static_cast<double>(n); }
    static double round2(double x) noexcept { return exact_round2(x); }
};

// Amounts below this keep every computed balance within 1e-9 of its cents.
constexpr double kWholeCentsLimit = 1e6;

// The cents [first, first + size) of [low, high], size at most Cents::kTable.
void cents_range(double low, double high, std::int64_t& first, std::int64_t& size) noexcept {
    first = static_cast<std::int64_t>(std::floor(low * 100.0));
    const double n = std::fmin(std::floor(high * 100.0) - static_cast<double>(first) + 1.0,
                               static_cast<double>(Cents::kTable));
    size = static_cast<std::int64_t>(std::fmax(n, 0.0));
}

std::shared_ptr<const std::vector<double>> cents_table(std::int64_t first, std::int64_t size) {
    auto table = std::make_shared<std::vector<double>>(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < table->size(); ++i)
        (*table)[i] = static_cast<double>(first + static_cast<std::int64_t>(i)) / 100.0;
    return table;
}

}  // namespace

void Cents::use(const std::shared_ptr<const std::vector<double>>& table, std::int64_t table_first,
                std::int64_t first, std::int64_t size) noexcept {
    // The part of the table within [first, first + size).
    const std::int64_t table_end = table_first + static_cast<std::int64_t>(table->size());
    const std::int64_t from = std::max(first, table_first);
    const std::int64_t to = std::min(first + size, table_end);
    table_ = table;
    first_ = from;
    size_ = to > from ? static_cast<std::uint64_t>(to - from) : 0;
    data_ = size_ > 0 ? table->data() + (from - table_first) : nullptr;
}

void Cents::cover(double low, double high) {
    std::int64_t first, size;
    cents_range(low, high, first, size);
    use(cents_table(first, size), first, first, size);
}

void Cents::cover(double low, double high, CentsPool& pool) {
    std::int64_t first, size;
    cents_range(low, high, first, size);
    const CentsPool::Table* best = nullptr;
    std::int64_t best_overlap = -1;
    for (const CentsPool::Table& t : pool.tables_) {
        const std::int64_t end = t.first + static_cast<std::int64_t>(t.values->size());
        const std::int64_t overlap = std::min(first + size, end) - std::max(first, t.first);
        if (overlap > best_overlap) {
            best = &t;
            best_overlap = overlap;
        }
    }
    if (best == nullptr || (best_overlap < size && pool.tables_.size() < CentsPool::kTables)) {
        // A table as wide as a table may be, centred on this range: the
        // settings that follow differ from this one by a few stakes.
        const std::int64_t wide = std::max(size, Cents::kTable);
        const std::int64_t wide_first = first - (wide - size) / 2;
        pool.tables_.push_back({cents_table(wide_first, wide), wide_first});
        best = &pool.tables_.back();
    }
    use(best->values, best->first, first, size);
}

const char* Rules::make(const Setting& s, Rules& r, CentsPool* pool) {
    if (!amount_ok(s.base_unit) || !amount_ok(s.initial_balance) || !amount_ok(s.goal) ||
        !amount_ok(s.max_loss))
        return "amounts must be finite and at most 2**36 in magnitude";
    if (!std::isfinite(s.percentage) || !(s.percentage > -100.0))
        return "percentage must be a finite number above -100";
    if (!std::isfinite(s.step) || !(s.step > 0.0)) return "step must be a positive finite amount";
    if (std::isnan(s.table_max) || !(s.table_max > 0.0))
        return "table_max must be a positive amount";
    if (s.zeros != 1 && s.zeros != 2) return "zeros must be 1 or 2";
    if (s.zeros == 2 && s.la_partage)
        return "La Partage is a single-zero rule: a double-zero wheel has none";
    const auto terms = gp::progression::terms_of(DoubleArithmetic{}, s.initial_balance, s.goal,
                                                 s.max_loss, s.base_unit, s.percentage);
    r.base = terms.first_stake;
    if (!(r.base > 0.0)) return "base_unit must round to a stake of at least 0.01";
    r.start = exact_round2(s.initial_balance);
    r.floor = terms.floor;
    r.target = terms.target;
    r.step = s.step;
    r.after_loss = terms.after_loss;
    r.after_win = terms.after_win;
    const double range = std::fabs(s.initial_balance) + std::fabs(s.goal) +
                         std::fabs(s.max_loss) + r.base;
    if (!(range * (2.0 + r.after_loss) / s.step < kQuotientLimit))
        return "step is too small for these amounts";
    r.has_table_max = std::isfinite(s.table_max);
    r.table_max = s.table_max;
    // Balances stay between the floor and the target but for a stake or two.
    const double low = std::fmin(r.floor, r.start) - 2 * r.base;
    const double high = std::fmax(r.target, r.start) + 2 * r.base;
    if (pool != nullptr)
        r.cents.cover(low, high, *pool);
    else
        r.cents.cover(low, high);
    r.step_cents = Rules::cents_of(s.step);
    r.base_cents = Rules::cents_of(r.base);
    r.whole_cents = r.step_cents >= 1 &&
                    std::fabs(s.step * 100.0 - static_cast<double>(r.step_cents)) <= 1e-12 &&
                    range * (2.0 + r.after_loss) < kWholeCentsLimit;
    r.live_rounding = s.live_rounding;
    r.la_partage = s.la_partage;
    r.pockets = s.zeros == 2 ? 38u : 37u;
    r.max_spins = s.max_spins;
    return nullptr;
}

}  // namespace odds
