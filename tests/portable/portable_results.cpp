// The interpreter-free parts of the project, run on fixed inputs, with every
// result printed exactly: doubles as hexadecimal floating-point text (every bit
// of the value), whole numbers in decimal, long runs as counts and a digest of
// every result's bits. Built for Linux and for 64-bit Windows from the same
// source, the two programs must print the same text, byte for byte
// (tools/run_windows_program.py compares them).
//
// Covered: the two-place rounding on doubles and its whole-cents variant, the
// engine's random streams and their pockets, and the engine's sessions (the
// progression on doubles) for a fixed set of settings, seeds and session numbers.
#include "helpers/two_place_rounding.hpp"
#include "interpreter_generator.hpp"
#include "random_stream.hpp"
#include "session_rules.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Text of a double that keeps every bit: hexadecimal floating point.
std::string hex(double x) {
    char buffer[64];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::hex);
    return done.ec == std::errc{} ? std::string(buffer, done.ptr) : std::string("?");
}

template <class Whole>
std::string whole(Whole n, int base = 10) {
    char buffer[32];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, n, base);
    return std::string(buffer, done.ptr);
}

void line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// FNV-1a over the bits of every result of a long run.
class Digest {
public:
    void add(std::uint64_t word) noexcept {
        for (int i = 0; i < 8; ++i) {
            hash_ = (hash_ ^ ((word >> (8 * i)) & 0xffu)) * 0x100000001b3ULL;
        }
        ++count_;
    }
    void add(double x) noexcept {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        add(bits);
    }
    std::string text() const { return whole(count_) + " results, digest " + whole(hash_, 16); }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
    std::uint64_t count_ = 0;
};

std::string rounding(double x) {
    bool ok = false;
    const double exact = gp::round2_double(x, ok);
    std::int64_t cents = 0;
    const bool whole_cents = gp::round2_whole_cents(x, cents);
    return hex(x) + " -> " + (ok ? hex(exact) : "beyond") + " " +
           (whole_cents ? whole(cents) + " cents" : "no whole cents") + " " + hex(gp::round2(x));
}

void two_place_rounding() {
    line("# two-place rounding: x -> round(x, 2), whole cents, the combined rounding");
    const double zero = 0.0;
    for (double x : {0.0, -zero, 0.005, 0.015, 0.125, 0.135, 0.145, 1.005, 2.675, -2.675, 1.115,
                     -0.015, 0.994999999999, 0.995, 1e-7, -1e-7, 0x1p-20, 0x1p-21, 5e-324,
                     12.345, 57.13, 33.3, 100.0 / 3.0, 0x1p30 / 100.0, 10737418.245,
                     1099511627776.0, 1099511627775.995, 1e15, -1e15}) {
        line(rounding(x));
    }
    // Long runs: amounts of every size with random digits, and amounts within a
    // few ulps of a half cent, where the rounding has to decide ties.
    odds::Stream stream(20240601, 0);
    Digest any, ties;
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t bits = stream.next();
        const double unit = static_cast<double>(bits >> 11) * 0x1p-53;
        const double x = std::ldexp(unit, static_cast<int>(bits % 48) - 8) *
                         ((bits >> 8) % 2 != 0 ? -1.0 : 1.0);
        bool ok = false;
        any.add(gp::round2_double(x, ok));
        any.add(gp::round2(x));
        const double half = (static_cast<double>(bits % 10000000) + 0.5) / 100.0;
        double y = half;
        for (int ulps = static_cast<int>((bits >> 32) % 7) - 3; ulps != 0; ulps += ulps > 0 ? -1 : 1)
            y = std::nextafter(y, ulps > 0 ? 1e300 : -1e300);
        ties.add(gp::round2_double(y, ok));
        std::int64_t cents = 0;
        ties.add(static_cast<std::uint64_t>(gp::round2_whole_cents(y, cents) ? cents : -1));
    }
    line("random amounts: " + any.text());
    line("near half cents: " + ties.text());
}

void streams() {
    line("# random streams: (seed, session) -> first words, first pockets, pockets of a long run");
    const std::uint64_t seeds[] = {0, 1, 20240601, std::numeric_limits<std::uint64_t>::max()};
    const std::uint64_t sessions[] = {0, 1, 2, 999, std::uint64_t{1} << 32};
    for (std::uint64_t seed : seeds) {
        for (std::uint64_t session : sessions) {
            odds::Stream words(seed, session);
            std::string text = whole(seed) + " " + whole(session) + ":";
            for (int i = 0; i < 4; ++i) text += " " + whole(words.next(), 16);
            odds::Stream pockets(seed, session);
            text += " |";
            for (int i = 0; i < 12; ++i) text += " " + whole(pockets.pocket());
            line(text);
        }
    }
    odds::Stream stream(7, 3);
    Digest digest;
    std::uint64_t counts[37] = {};
    for (int i = 0; i < 2000000; ++i) {
        const int pocket = stream.pocket();
        ++counts[pocket];
        digest.add(static_cast<std::uint64_t>(pocket));
    }
    std::string text = "pockets of (7, 3): " + digest.text() + ", counts";
    for (std::uint64_t n : counts) text += " " + whole(n);
    line(text);
}

void interpreter_generator() {
    line("# the interpreter's generator: MT19937 seeded 5489 -> first words, first pockets, "
         "pockets of a long run and the index after");
    odds::InterpreterGenerator::Words words{};
    words[0] = 5489u;
    for (std::size_t i = 1; i < words.size(); ++i)
        words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) +
                   static_cast<std::uint32_t>(i);
    odds::InterpreterGenerator first(words, odds::InterpreterGenerator::kWords);
    std::string text = "words:";
    for (int i = 0; i < 4; ++i) text += " " + whole(first.next());
    odds::InterpreterGenerator pockets(words, odds::InterpreterGenerator::kWords);
    text += " | pockets:";
    for (int i = 0; i < 12; ++i) text += " " + whole(static_cast<std::uint64_t>(pockets.pocket()));
    line(text);
    Digest digest;
    for (int i = 0; i < 2000000; ++i) digest.add(static_cast<std::uint64_t>(pockets.pocket()));
    line("pockets: " + digest.text() + ", index " +
         whole(static_cast<std::uint64_t>(pockets.index())) + ", word 0 " +
         whole(pockets.words()[0]));
}

const char* ending_name(odds::Ending ending) {
    switch (ending) {
        case odds::Ending::Goal: return "goal";
        case odds::Ending::LossLimit: return "loss limit";
        case odds::Ending::TableLimit: return "table limit";
        case odds::Ending::SpinLimit: return "spin limit";
    }
    return "?";
}

struct Named {
    const char* name;
    odds::Setting setting;
};

odds::Setting setting(double base, double balance, double goal, double loss, double percentage,
                      double step) {
    odds::Setting s;
    s.base_unit = base;
    s.initial_balance = balance;
    s.goal = goal;
    s.max_loss = loss;
    s.percentage = percentage;
    s.step = step;
    return s;
}

odds::Setting live(odds::Setting s, double table_max, bool la_partage) {
    s.live_rounding = true;
    s.table_max = table_max;
    s.la_partage = la_partage;
    return s;
}

// Zero stakes leave the balance where it is: such a session is cut after
// `spins` spins.
odds::Setting cut(odds::Setting s, std::uint64_t spins) {
    s.max_spins = spins;
    return s;
}

void sessions() {
    line("# sessions: setting, seed -> the first sessions in full, then 1000 sessions summed");
    const double inf = std::numeric_limits<double>::infinity();
    const Named settings[] = {
        {"ints 1/100/10/50", setting(1, 100, 10, 50, 15, 0.01)},
        {"cents 0.37/57.13/12.5/33.3", setting(0.37, 57.13, 12.5, 33.3, 15, 0.01)},
        {"long 1/1000/100/800", setting(1, 1000, 100, 800, 15, 0.01)},
        {"step 1: 5/1000/100/500", setting(5, 1000, 100, 500, 15, 1)},
        {"step 0.25, raise 40", setting(0.5, 80, 20, 60, 40, 0.25)},
        {"live, table 6, la partage", live(setting(1, 100, 10, 50, 15, 0.01), 6, true)},
        {"live, step 0.1, raise 7.5", live(setting(0.3, 45.55, 4.45, 30, 7.5, 0.1), inf, false)},
        {"live, zero stakes after a win",
         cut(live(setting(0.01, 10, 5, 9, 50, 0.05), inf, false), 100'000)},
        {"fractional amounts, not whole cents", setting(0.333, 99.999, 9.995, 49.5, 15, 0.003)},
    };
    for (const Named& named : settings) {
        odds::Rules rules;
        if (const char* refused = odds::Rules::make(named.setting, rules)) {
            line(std::string(named.name) + ": refused: " + refused);
            continue;
        }
        for (std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{20240601}}) {
            Digest digest;
            std::uint64_t endings[odds::kEndings] = {};
            std::uint64_t spins = 0;
            double balances = 0.0;
            for (std::uint64_t session = 0; session < 1000; ++session) {
                odds::Stream stream(seed, session);
                const odds::Outcome o = odds::play(rules, [&] { return stream.pocket(); });
                if (session < 3) {
                    line(std::string(named.name) + ", seed " + whole(seed) + ", session " +
                         whole(session) + ": balance " + hex(o.balance) + ", laid " + hex(o.laid) +
                         ", largest stake " + hex(o.max_stake) + ", " + whole(o.spins) +
                         " spins, " + ending_name(o.ending));
                }
                digest.add(o.balance);
                digest.add(o.laid);
                digest.add(o.max_stake);
                digest.add(o.spins);
                digest.add(static_cast<std::uint64_t>(o.ending));
                ++endings[static_cast<int>(o.ending)];
                spins += o.spins;
                balances += o.balance;
            }
            std::string text = std::string(named.name) + ", seed " + whole(seed) + ": " +
                               digest.text() + ", " + whole(spins) + " spins, balances " +
                               hex(balances) + ", endings";
            for (std::uint64_t n : endings) text += " " + whole(n);
            line(text);
        }
    }
}

}  // namespace

int main() {
#if defined(_WIN32)
    // Lines end in "\n" alone, as on Linux: the text is compared byte for byte.
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) return 1;
#endif
    two_place_rounding();
    streams();
    interpreter_generator();
    sessions();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
